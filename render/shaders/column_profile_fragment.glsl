#version 410 core
// Detection, pass 1: the highest alpha of one input column.
uniform sampler2D InputTexture;
uniform vec2 TexSize; // visible source size in pixels
uniform float Stride; // row step, keeps the loop short on large sources

out vec4 fragColor;

void main()
{
    int x = int(gl_FragCoord.x);
    int h = int(TexSize.y);
    int st = int(Stride);
    float a = texelFetch(InputTexture, ivec2(x, h - 1), 0).a; // the last row is always sampled
    for (int y = 0; y < h; y += st)
        a = max(a, texelFetch(InputTexture, ivec2(x, y), 0).a);
    fragColor = vec4(a);
}
