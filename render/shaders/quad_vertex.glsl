#version 410 core
// Shared by every pass: passes the full-screen quad through and hands each
// fragment its position across the render target, 0..1 from the bottom left.
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uvn;

void main()
{
    gl_Position = vPosition;
    uvn = vUV;
}
