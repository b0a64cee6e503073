#version 410 core
// Detection, pass 2: the highest alpha of one input row.
uniform sampler2D InputTexture;
uniform vec2 TexSize; // visible source size in pixels
uniform float Stride; // column step, keeps the loop short on large sources

out vec4 fragColor;

void main()
{
    int y = int(gl_FragCoord.y);
    int w = int(TexSize.x);
    int st = int(Stride);
    int last = w - 1;
    float a = texelFetch(InputTexture, ivec2(last, y), 0).a; // the last column is always sampled
    // Four columns of the grid per pass. A column beyond the picture is read as the last
    // column, which is in the maximum already; the loop tests at the end, as w is at least 1.
    int x = 0;
    do {
        float a0 = texelFetch(InputTexture, ivec2(x, y), 0).a;
        float a1 = texelFetch(InputTexture, ivec2(min(x + st, last), y), 0).a;
        float a2 = texelFetch(InputTexture, ivec2(min(x + 2 * st, last), y), 0).a;
        float a3 = texelFetch(InputTexture, ivec2(min(x + 3 * st, last), y), 0).a;
        a = max(a, max(max(a0, a1), max(a2, a3)));
        x += 4 * st;
    } while (x < w);
    fragColor = vec4(a);
}
