// ---- Background sampling, shared by the background pass and the composite ----
// Geometry in pixels, origin bottom-left. Output pixels run 0..OutSize; content
// pixels 0..cs from the content rectangle's lower-left corner; input pixels are
// that corner plus a content position.
uniform sampler2D InputTexture; // the host's input, premultiplied
uniform sampler2D Bounds;       // 1x1: content rectangle (minX, minY, maxX, maxY), inclusive
uniform int UseBounds;          // 1: build from the content rectangle; 0: from the whole input
uniform vec2 TexSize;           // visible input size in pixels
uniform vec2 MaxUV;             // the visible part of the hardware texture, as a fraction of it
uniform vec2 OutSize;           // output size in pixels
uniform int BgMode;             // 0 cover, 1 stretch, 2 contain
uniform float BgScale;          // extra zoom
uniform vec2 BgOffset;          // centre position, -1..1 of half the output size
uniform vec2 BgRotation;        // cosine and sine of the rotation about the centre

// The content rectangle in input pixels, maxima exclusive.
vec4 ContentRect()
{
    if (UseBounds == 0)
        return vec4(0.0, 0.0, TexSize.x, TexSize.y);
    vec4 b = texelFetch(Bounds, ivec2(0, 0), 0);
    return vec4(b.x, b.y, b.z + 1.0, b.w + 1.0);
}

// The colour at a content position. The point stays half a pixel inside the
// rectangle so the bilinear fetch never reaches a pixel outside it.
vec4 SampleContent(vec4 rect, vec2 src)
{
    vec2 cs = rect.zw - rect.xy;
    vec2 pos = rect.xy + clamp(src, vec2(0.5), max(cs - 0.5, vec2(0.5)));
    return textureLod(InputTexture, pos / TexSize * MaxUV, 0.0);
}

// The background at output position p, box-filtered over footprint output pixels.
vec4 SampleBackground(vec2 p, vec2 footprint)
{
    vec4 rect = ContentRect();
    vec2 cs = max(rect.zw - rect.xy, vec2(1.0));
    vec2 ratio = OutSize / cs;
    vec2 s;
    if (BgMode == 1)
        s = ratio;                                 // stretch
    else if (BgMode == 2)
        s = vec2(min(ratio.x, ratio.y));           // contain
    else
        s = vec2(max(ratio.x, ratio.y));           // cover
    s *= BgScale;
    vec2 center = OutSize * 0.5 + BgOffset * OutSize * 0.5;
    // About one tap per two content pixels under the footprint, 1 to 16 per axis.
    ivec2 n = clamp(ivec2(ceil(footprint / s * 0.5)), ivec2(1), ivec2(16));

    // One fetch site for every mode: contain weighs its taps 1 inside the fitted picture
    // and 0 outside, cover and stretch fold the tap back into the content and weigh it 1.
    // Both loops test at the end: n is at least 1, and a loop that tests first costs one
    // more pass over its body, with every lane idle, on a SIMD rasteriser.
    bool contain = BgMode == 2;
    vec4 sum = vec4(0.0);
    int j = 0;
    do {
        int i = 0;
        do {
            vec2 o = ((vec2(i, j) + 0.5) / vec2(n) - 0.5) * footprint;
            vec2 d = p + o - center;
            d = vec2(BgRotation.x * d.x + BgRotation.y * d.y, -BgRotation.y * d.x + BgRotation.x * d.y);
            vec2 src = d / s + cs * 0.5;
            bool inside = all(greaterThanEqual(src, vec2(0.0))) && all(lessThan(src, cs));
            vec2 mirrored = cs - abs(mod(src, 2.0 * cs) - cs);
            float weight = (!contain || inside) ? 1.0 : 0.0;
            sum += SampleContent(rect, contain ? src : mirrored) * weight;
            ++i;
        } while (i < n.x);
        ++j;
    } while (j < n.y);
    return sum / float(n.x * n.y);
}
// ---- end of background sampling ----
