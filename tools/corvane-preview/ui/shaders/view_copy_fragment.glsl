#version 410 core
// A picture shown at its own size, one texel a pixel, over the same checkerboard of 8-pixel squares.
uniform sampler2D picture;
uniform ivec2 origin;  // the window pixel that shows the picture's lower-left texel
out vec4 colour;
void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 premultiplied = texelFetch(picture, pixel - origin, 0);
    ivec2 square = pixel / 8;
    float checker = ((square.x + square.y) & 1) == 0 ? 0.42 : 0.30;
    colour = vec4(premultiplied.rgb + checker * (1.0 - premultiplied.a), 1.0);
}
