#version 410 core
// Composite: the input picture, untouched, over its backdrop (premultiplied over).
#include "sampling.glsl"
uniform sampler2D BlurTexture; // the blurred backdrop, covering the whole output
uniform int UseBlur;           // 0: no blur this frame, sample the background directly
uniform float BgOpacity;       // 0..1

in vec2 uvn;
out vec4 fragColor;

vec4 Background()
{
    vec4 bg;
    if (UseBlur != 0)
        bg = texture(BlurTexture, uvn);
    else
        bg = SampleBackground(uvn * OutSize, vec2(1.0));
    return bg * BgOpacity;
}

vec4 Foreground()
{
    return textureLod(InputTexture, uvn * MaxUV, 0.0);
}

void main()
{
    vec4 fg = Foreground();
    vec4 bg = Background();
    fragColor = fg + bg * (1.0 - fg.a);
}
