// A frame's colours as 8-bit YUV: the luma weights of the matrix (BT.709 or BT.601) and the
// range's levels (limited: 16 to 235 and 16 to 240; full: 0 to 255).
uniform sampler2D Frame;    // the rendered frame: premultiplied RGBA, rows bottom-up
uniform int FrameHeight;
uniform vec3 LumaWeights;   // Kr, Kg, Kb
uniform vec3 Levels;        // luma offset, luma scale, chroma scale
out vec4 Bytes;

float Level(float value)
{
    return floor(clamp(value, 0.0, 255.0) + 0.5) / 255.0;
}

float Luma(vec3 rgb)
{
    return Level(Levels.x + Levels.y * dot(LumaWeights, rgb));
}

// U from Kb, V from Kr: the difference to luma, scaled to the chroma range around 128.
float Chroma(vec3 rgb, float weight, float difference)
{
    return Level(128.0 + Levels.z * difference / (2.0 * (1.0 - weight)));
}
