#version 410 core
// The Y plane, four bytes to a texel: texel x of row y holds pixels 4x to 4x + 3 of picture row
// y, rows counted from the top as an encoder takes them.
#include "colour_coding.glsl"

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    int row = FrameHeight - 1 - texel.y;
    vec4 bytes;
    for (int k = 0; k < 4; ++k) bytes[k] = Luma(texelFetch(Frame, ivec2(texel.x * 4 + k, row), 0).rgb);
    Bytes = bytes;
}
