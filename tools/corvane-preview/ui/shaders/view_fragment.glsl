#version 410 core
// The mean of taps x taps bilinear samples over the texels one window pixel covers, over a
// checkerboard of 8-pixel squares.
uniform sampler2D picture;
uniform vec2 footprint;  // texture coordinates one window pixel covers
uniform int taps;
in vec2 uv;
out vec4 colour;
void main() {
    vec4 sum = vec4(0.0);
    for (int j = 0; j < taps; ++j) {
        for (int i = 0; i < taps; ++i) {
            vec2 offset = (vec2(i, j) + 0.5) / float(taps) - 0.5;
            sum += texture(picture, uv + offset * footprint);
        }
    }
    vec4 premultiplied = sum / float(taps * taps);
    ivec2 square = ivec2(gl_FragCoord.xy) / 8;
    float checker = ((square.x + square.y) & 1) == 0 ? 0.42 : 0.30;
    colour = vec4(premultiplied.rgb + checker * (1.0 - premultiplied.a), 1.0);
}
