#version 410 core
// One direction of a separable Gaussian. Neighbouring taps i and i+1 are merged
// into one linear fetch placed between them by their weights.
uniform sampler2D Source; // linear filter, clamped at the edge
uniform vec2 Step;        // one texel along the blur direction, in texture coordinates
uniform float Sigma;      // standard deviation in texels
uniform int Radius;       // texels covered on each side of the centre

in vec2 uvn;
out vec4 fragColor;

void main()
{
    float k = 1.0 / (2.0 * Sigma * Sigma);
    vec4 sum = texture(Source, uvn);
    float wsum = 1.0;
    for (int i = 1; i <= Radius; i += 2) {
        float w1 = exp(-float(i * i) * k);
        float w2 = (i + 1 <= Radius) ? exp(-float((i + 1) * (i + 1)) * k) : 0.0;
        float wt = w1 + w2;
        float off = (float(i) * w1 + float(i + 1) * w2) / wt;
        sum += (texture(Source, uvn + Step * off) + texture(Source, uvn - Step * off)) * wt;
        wsum += 2.0 * wt;
    }
    fragColor = sum / wsum;
}
