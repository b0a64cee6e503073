#version 410 core
// A chroma plane (U or V), four bytes to a texel, two chroma rows to a row of texels: each byte
// is the colour of a 2x2 block of the picture, read as one bilinear sample at the block's centre.
#include "colour_coding.glsl"

uniform int FirstRow;       // the plane's first row of texels in the target
uniform int HalfRowTexels;  // texels of one chroma row: a quarter of half the picture's width
uniform bool IsV;

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy) - ivec2(0, FirstRow);
    bool second = texel.x >= HalfRowTexels;
    int chromaRow = texel.y * 2 + (second ? 1 : 0);
    int firstColumn = (texel.x - (second ? HalfRowTexels : 0)) * 4;
    vec2 frameSize = vec2(textureSize(Frame, 0));
    float weight = IsV ? LumaWeights.x : LumaWeights.z;
    vec4 bytes;
    for (int k = 0; k < 4; ++k) {
        // Picture rows 2r and 2r + 1 from the top meet at FrameHeight - 2r - 1 from the bottom.
        vec2 centre = vec2(float(2 * (firstColumn + k) + 1), float(FrameHeight - 2 * chromaRow - 1));
        vec3 rgb = texture(Frame, centre / frameSize).rgb;
        bytes[k] = Chroma(rgb, weight, (IsV ? rgb.r : rgb.b) - dot(LumaWeights, rgb));
    }
    Bytes = bytes;
}
