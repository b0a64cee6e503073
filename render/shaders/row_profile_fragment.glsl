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
    float a = texelFetch(InputTexture, ivec2(w - 1, y), 0).a; // the last column is always sampled
    for (int x = 0; x < w; x += st)
        a = max(a, texelFetch(InputTexture, ivec2(x, y), 0).a);
    fragColor = vec4(a);
}
