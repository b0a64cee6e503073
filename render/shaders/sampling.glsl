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

// The colour at an input position, kept inside window (xy lowest, zw highest point) so
// the bilinear fetch never reaches a pixel outside the content rectangle; toUV turns
// input pixels into coordinates of the hardware texture.
vec4 SampleContent(vec2 pos, vec4 window, vec2 toUV)
{
    return textureLod(InputTexture, clamp(pos, window.xy, window.zw) * toUV, 0.0);
}

// The background at output position p, box-filtered over footprint output pixels.
// Everything that does not change from tap to tap is worked out before the loops:
// a tap's content position is affine in its cell (i, j) of the footprint.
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

    // Content position of output offset d from center: rotate by BgRotation, divide by s,
    // add cs / 2. Cell (i, j) is centred at p + ((i, j) + 0.5) * cell - footprint / 2.
    vec2 cell = footprint / vec2(n);
    vec2 alongX = vec2(BgRotation.x, -BgRotation.y) / s; // content step per output pixel in x
    vec2 alongY = vec2(BgRotation.y, BgRotation.x) / s;  // and in y
    vec2 d0 = p - center + 0.5 * cell - 0.5 * footprint;
    vec2 src0 = alongX * d0.x + alongY * d0.y + cs * 0.5;
    vec2 stepI = alongX * cell.x;
    vec2 stepJ = alongY * cell.y;
    vec2 period = 2.0 * cs;
    vec2 perPeriod = 1.0 / period;
    vec2 rawSize = rect.zw - rect.xy;
    vec4 window = vec4(rect.xy + 0.5, rect.xy + max(rawSize - 0.5, vec2(0.5)));
    vec2 toUV = MaxUV / TexSize;
    bool contain = BgMode == 2;

    // One fetch site for every mode: contain weighs its taps 1 inside the fitted picture
    // and 0 outside; cover and stretch fold the tap back into the content by mirrored
    // repetition and weigh it 1. Both loops test at the end: n is at least 1, and a loop
    // that tests first costs one more pass over its body, with every lane idle, on a SIMD
    // rasteriser.
    vec4 sum = vec4(0.0);
    int j = 0;
    do {
        vec2 row = src0 + float(j) * stepJ;
        int i = 0;
        do {
            vec2 src = row + float(i) * stepI;
            vec2 mirrored = cs - abs(src - period * floor(src * perPeriod) - cs);
            bool inside = all(greaterThanEqual(src, vec2(0.0))) && all(lessThan(src, cs));
            float weight = (!contain || inside) ? 1.0 : 0.0;
            sum += SampleContent(rect.xy + (contain ? src : mirrored), window, toUV) * weight;
            ++i;
        } while (i < n.x);
        ++j;
    } while (j < n.y);
    return sum / float(n.x * n.y);
}
// ---- end of background sampling ----
