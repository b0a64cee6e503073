#version 410 core
// Detection, pass 3: the two profiles reduced to the content rectangle
// (minX, minY, maxX, maxY), inclusive; the whole input when nothing counts.
uniform sampler2D ProfileX; // width x 1
uniform sampler2D ProfileY; // 1 x height
uniform vec2 TexSize;

const float kThreshold = 0.02; // alpha below 2 % is not considered content

out vec4 fragColor;

void main()
{
    int w = int(TexSize.x);
    int h = int(TexSize.y);
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (int x = 0; x < w; ++x) {
        if (texelFetch(ProfileX, ivec2(x, 0), 0).r > kThreshold) {
            if (x0 < 0) x0 = x;
            x1 = x;
        }
    }
    for (int y = 0; y < h; ++y) {
        if (texelFetch(ProfileY, ivec2(0, y), 0).r > kThreshold) {
            if (y0 < 0) y0 = y;
            y1 = y;
        }
    }
    if (x0 < 0 || y0 < 0)
        fragColor = vec4(0.0, 0.0, TexSize.x - 1.0, TexSize.y - 1.0);
    else
        fragColor = vec4(float(x0), float(y0), float(x1), float(y1));
}
