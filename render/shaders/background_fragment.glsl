#version 410 core
// Background pass: each texel of the reduced target is the box-filtered
// background over the part of the output it stands for.
#include "sampling.glsl"
uniform vec2 Footprint; // output pixels covered by one pixel of the target

in vec2 uvn;
out vec4 fragColor;

void main()
{
    fragColor = SampleBackground(uvn * OutSize, Footprint);
}
