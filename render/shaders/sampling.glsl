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

// The box filter's taps around one output position, worked out once per pixel: a tap's
// content position is affine in its cell (i, j) of the footprint, so the rotation, the
// division by the scale, the mirror period and the clamp window are computed here and
// each tap adds two steps.
struct Taps {
    ivec2 n;         // taps per axis, 1 to 16
    vec2 src0;       // content position of tap (0, 0)
    vec2 stepI;      // content step from one tap to the next in i
    vec2 stepJ;      // and in j
    vec2 cs;         // content size, at least 1
    vec2 period;     // 2 * cs, the mirrored repetition's period
    vec2 perPeriod;  // 1 / period
    vec2 origin;     // the content rectangle's lower-left corner, input pixels
    vec4 window;     // lowest (xy) and highest (zw) input position a fetch may use
    vec2 toUV;       // input pixels to coordinates of the hardware texture
    bool contain;
};

// The taps of the background at output position p over footprint output pixels.
Taps BackgroundTaps(vec2 p, vec2 footprint)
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

    Taps t;
    // About one tap per two content pixels under the footprint, 1 to 16 per axis.
    t.n = clamp(ivec2(ceil(footprint / s * 0.5)), ivec2(1), ivec2(16));
    // Output offset d from center lands on content position R(d) / s + cs / 2, R the
    // rotation by BgRotation. Cell (i, j) is centred at p + ((i, j) + 0.5) * cell - footprint / 2.
    vec2 cell = footprint / vec2(t.n);
    vec2 alongX = vec2(BgRotation.x, -BgRotation.y) / s; // content step per output pixel in x
    vec2 alongY = vec2(BgRotation.y, BgRotation.x) / s;  // and in y
    vec2 d0 = p - center + 0.5 * cell - 0.5 * footprint;
    t.src0 = alongX * d0.x + alongY * d0.y + cs * 0.5;
    t.stepI = alongX * cell.x;
    t.stepJ = alongY * cell.y;
    t.cs = cs;
    t.period = 2.0 * cs;
    t.perPeriod = 1.0 / t.period;
    t.origin = rect.xy;
    // Half a pixel inside the content rectangle, so the bilinear fetch never reaches a
    // pixel outside it; on a content one pixel wide, that pixel's centre.
    t.window = vec4(rect.xy + 0.5, rect.xy + max(rect.zw - rect.xy - 0.5, vec2(0.5)));
    t.toUV = MaxUV / TexSize;
    t.contain = BgMode == 2;
    return t;
}

// Where tap (i, j) fetches the input (hardware texture coordinates) and whether it
// counts: contain counts a tap inside the fitted picture only, so the area around the
// picture stays empty; cover and stretch fold it back into the content by mirrored
// repetition and count it always. One fetch site serves every mode. A tap that does not
// count is left out of the sum by a select, never multiplied by 0: its fetch may be
// infinite or not a number (float inputs), and 0 times that is not a number.
vec2 TapUV(Taps t, int i, int j, out bool counts)
{
    vec2 src = t.src0 + float(i) * t.stepI + float(j) * t.stepJ;
    vec2 mirrored = t.cs - abs(src - t.period * floor(src * t.perPeriod) - t.cs);
    bool inside = all(greaterThanEqual(src, vec2(0.0))) && all(lessThan(src, t.cs));
    counts = !t.contain || inside;
    return clamp(t.origin + (t.contain ? src : mirrored), t.window.xy, t.window.zw) * t.toUV;
}

// The background at output position p, box-filtered over footprint output pixels.
// Both loops test at the end: n is at least 1, and a loop that tests first costs one
// more pass over its body, with every lane idle, on a SIMD rasteriser.
vec4 SampleBackground(vec2 p, vec2 footprint)
{
    Taps t = BackgroundTaps(p, footprint);
    vec4 sum = vec4(0.0);
    int j = 0;
    do {
        int i = 0;
        do {
            bool counts;
            vec2 uv = TapUV(t, i, j, counts);
            vec4 c = textureLod(InputTexture, uv, 0.0);
            sum += counts ? c : vec4(0.0);
            ++i;
        } while (i < t.n.x);
        ++j;
    } while (j < t.n.y);
    return sum / float(t.n.x * t.n.y);
}
// ---- end of background sampling ----
