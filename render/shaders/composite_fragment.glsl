#version 410 core
// Composite: the input picture, untouched, over its backdrop (premultiplied over).
#include "sampling.glsl"
uniform sampler2D BlurTexture; // the blurred backdrop, covering the whole output
uniform int UseBlur;           // 0: no blur this frame, sample the background directly
uniform float BgOpacity;       // 0..1

in vec2 uvn;
out vec4 fragColor;

void main()
{
    // The picture and the unblurred background's taps share one fetch site and one loop:
    // fetch 0 is the picture at this pixel (its own mapping, level 0, through the linear
    // sampler), fetches 1 and on are the taps of the one-pixel box filter. With the blurred
    // backdrop the loop runs once, so this pass does not pay for the box filter: a SIMD
    // rasteriser runs both sides of a branch, but leaves a loop when no lane needs it.
    Taps t = BackgroundTaps(uvn * OutSize, vec2(1.0));
    int fetches = UseBlur != 0 ? 1 : 1 + t.n.x * t.n.y;
    vec4 fg = vec4(0.0);
    vec4 sum = vec4(0.0);
    int k = 0;
    int i = 0;
    int j = 0;
    do {
        bool counts;
        vec2 tapUV = TapUV(t, i, j, counts);
        vec4 c = textureLod(InputTexture, k == 0 ? uvn * MaxUV : tapUV, 0.0);
        bool picture = k == 0;
        fg = picture ? c : fg;
        sum += (picture || !counts) ? vec4(0.0) : c; // selected, not multiplied (see TapUV)
        // The next tap, row by row; fetch 0 leaves tap (0, 0) for fetch 1.
        int next = picture ? i : i + 1;
        bool wrap = next == t.n.x;
        i = wrap ? 0 : next;
        j = wrap ? j + 1 : j;
        ++k;
    } while (k < fetches);

    // The reduced blur target is enlarged by its own linear filter, clamped at its edges.
    vec4 bg = UseBlur != 0 ? texture(BlurTexture, uvn) : sum / float(t.n.x * t.n.y);
    bg *= BgOpacity;
    fragColor = fg + bg * (1.0 - fg.a);
}
