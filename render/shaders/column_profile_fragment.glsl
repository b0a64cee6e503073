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
    int last = h - 1;
    float a = texelFetch(InputTexture, ivec2(x, last), 0).a; // the last row is always sampled
    // Four rows of the grid per pass. A row beyond the picture is read as the last row,
    // which is in the maximum already; the loop tests at the end, as h is at least 1.
    int y = 0;
    do {
        float a0 = texelFetch(InputTexture, ivec2(x, y), 0).a;
        float a1 = texelFetch(InputTexture, ivec2(x, min(y + st, last)), 0).a;
        float a2 = texelFetch(InputTexture, ivec2(x, min(y + 2 * st, last)), 0).a;
        float a3 = texelFetch(InputTexture, ivec2(x, min(y + 3 * st, last)), 0).a;
        a = max(a, max(max(a0, a1), max(a2, a3)));
        y += 4 * st;
    } while (y < h);
    fragColor = vec4(a);
}
