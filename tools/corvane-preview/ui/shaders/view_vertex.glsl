#version 410 core
// A rectangle from its corners in clip space; the texture coordinates run 0..1 over it.
uniform vec4 place;  // x0, y0, x1, y1 in clip space
out vec2 uv;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    uv = corner;
    gl_Position = vec4(mix(place.xy, place.zw, corner), 0.0, 1.0);
}
