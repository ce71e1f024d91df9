// The draw path: 10,000 indexed draws of 100 triangles, each with its own world transform,
// through CVertexBuffer/CIndexBuffer and the device, against plain GL 3.3 doing the same
// draws with the same buffers, in the same run. BM_DrawPathRatio times both alternately and
// reports device time / GL time.
#include "../common/RatioBench.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Measures the cost of one world transform plus one indexed draw, through the device and in bare
// GL. One static scene, shared by the three benchmarks, holds the matrices both loops walk and two
// copies of the geometry, one in the device's buffers and one in a separate vertex array. Both
// loops clear first and finish with glFinish, so neither leaves work for the other to pay for. The
// plain loop puts back the device's vertex array and program, which lets the two alternate in any
// order.
constexpr int c_nDraws = 10000;
constexpr unsigned c_uiSide = 128;

struct SVertex
{
    // Sixteen bytes: the position at 0 and the colour at 12. Both attribute setups below depend on
    // these offsets.
    float x, y, z;
    D3DCOLOR c;
};

// A strip of 100 triangles as a list: 51 x 2 vertices, 300 indices; small on screen so the
// measurement is the per-draw work, not the fill.
struct SScene
{
    COffscreenContext cContext{c_uiSide, c_uiSide};
    std::unique_ptr<CDevice> pDevice;
    CVertexBuffer cVertices;
    CIndexBuffer cIndices;
    // Filled once in the constructor, so neither loop spends time computing matrices.
    std::vector<D3DXMATRIX> vWorlds;
    GLuint uiProgram = 0, uiVao = 0, uiVbo = 0, uiIbo = 0;
    GLint iWorld = -1, iViewProjection = -1;
    bool bValid = false;

    SScene()
    {
        // Without a context the rest of the setup is left out, bValid stays false and the
        // benchmarks skip.
        if (!cContext.Valid())
            return;
        pDevice = std::make_unique<CDevice>(c_uiSide, c_uiSide);
        CKelDx9::SetDevice(pDevice.get());
        std::vector<SVertex> vVertices;
        for (int i = 0; i < 51; ++i)
            for (int j = 0; j < 2; ++j)
                vVertices.push_back({static_cast<float>(i) * 0.1f, static_cast<float>(j) * 2.0f, 0.0f, 0xff40c080});
        std::vector<unsigned short> vIndices;
        for (unsigned short i = 0; i < 50; ++i)
        {
            // Quad i uses vertices 2i to 2i + 3, as triangles b, b+1, b+2 and b+1, b+3, b+2. The
            // last quad, with b = 98, reaches vertex 101, the end of the 102.
            const unsigned short b = static_cast<unsigned short>(2 * i);
            vIndices.insert(vIndices.end(), {b, static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 2),
                                             static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 3),
                                             static_cast<unsigned short>(b + 2)});
        }
        cVertices.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 16, 0);
        cVertices.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 16, 12);
        cVertices.SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SVertex)), true);
        cIndices.SetData(vIndices.data(), static_cast<unsigned>(vIndices.size()));
        for (int n = 0; n < c_nDraws; ++n)
        {
            D3DXMATRIX m;
            // Draw 250 moves the strip to (10, 2). The furthest column is 119 and the furthest row
            // 83, so the strip, 5 by 2 units, stays inside the 128 by 128 target.
            D3DXMatrixTranslation(&m, static_cast<float>(n % 120), static_cast<float>((n / 120) % 120), 0.0f);
            vWorlds.push_back(m);
        }
        D3DXMATRIX m;
        // One unit is one pixel, with y down. Depth comes out in Direct3D's range of 0 to 1, with
        // z = 0 at 0.5; the vertex shader's 2 * z - w moves that to 0 in GL's range of -1 to 1.
        D3DXMatrixOrthoOffCenterRH(&m, 0, c_uiSide, c_uiSide, 0, -1, 1);
        pDevice->SetTransform(D3DTS_PROJECTION, &m);
        D3DXMatrixIdentity(&m);
        pDevice->SetTransform(D3DTS_VIEW, &m);
        // The plain program passes the vertex colour through unlit, so lighting is turned off for
        // the device as well.
        pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        // Plain GL: its own program, vertex array and copies of the same buffers.
        const char* szVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec4 aColour;
uniform mat4 uWorld;
uniform mat4 uViewProjection;
out vec4 vColour;
void main()
{
    vec4 p = uViewProjection * (uWorld * vec4(aPosition, 1.0));
    p.z = 2.0 * p.z - p.w;
    gl_Position = p;
    vColour = aColour;
})";
        const char* szFragment = R"(#version 330 core
in vec4 vColour;
layout(location = 0) out vec4 oColour;
void main() { oColour = vColour; })";
        auto Compile = [](GLenum e, const char* sz) {
            GLuint u = glCreateShader(e);
            glShaderSource(u, 1, &sz, nullptr);
            glCompileShader(u);
            return u;
        };
        const GLuint uiV = Compile(GL_VERTEX_SHADER, szVertex), uiF = Compile(GL_FRAGMENT_SHADER, szFragment);
        uiProgram = glCreateProgram();
        glAttachShader(uiProgram, uiV);
        glAttachShader(uiProgram, uiF);
        glLinkProgram(uiProgram);
        // The shaders are still attached, so GL only marks them here and frees them once the
        // program lets go of them.
        glDeleteShader(uiV);
        glDeleteShader(uiF);
        iWorld = glGetUniformLocation(uiProgram, "uWorld");
        iViewProjection = glGetUniformLocation(uiProgram, "uViewProjection");
        GLint iBoundVao = 0;
        // Keeps the device's vertex array to bind it again after the setup, so the attribute and
        // index bindings below land in uiVao alone.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iBoundVao);
        glGenVertexArrays(1, &uiVao);
        glBindVertexArray(uiVao);
        glGenBuffers(1, &uiVbo);
        glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vVertices.size() * sizeof(SVertex)), vVertices.data(),
                     GL_STATIC_DRAW);
        glGenBuffers(1, &uiIbo);
        // Recorded in uiVao, which is why PlainDraws can draw after binding the vertex array
        // alone.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(vIndices.size() * 2), vIndices.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(SVertex), nullptr);
        // The D3DCOLOR bytes lie in memory as B, G, R, A, which GL_BGRA reorders: 0xff40c080
        // reaches the shader as red 0x40, green 0xc0, blue 0x80.
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(SVertex),
                              reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(2);
        glBindVertexArray(static_cast<GLuint>(iBoundVao));
        // Picks up an error that any earlier GL call left recorded, not only one from the line
        // before.
        bValid = glGetError() == GL_NO_ERROR;
    }

    void DeviceDraws()
    {
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        cVertices.Bind();
        cIndices.Bind();
        for (const D3DXMATRIX& m : vWorlds)
        {
            // Set for each draw so that the device has a changed transform to pass on each time;
            // the buffers stay bound from before the loop.
            pDevice->SetTransform(D3DTS_WORLD, &m);
            cIndices.Draw(0);
        }
        // Waits for the draws, so their cost falls in this side's time and not in the plain
        // side's.
        glFinish();
    }

    // Leaves GL as the device expects it afterwards: its vertex array and program bound again.
    void PlainDraws()
    {
        GLint iVao = 0, iProgram = 0;
        // The two queries and the restore below run once per 10,000 draws, so they hardly weigh on
        // the result.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iVao);
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(uiProgram);
        glBindVertexArray(uiVao);
        D3DXMATRIX m;
        D3DXMatrixOrthoOffCenterRH(&m, 0, c_uiSide, c_uiSide, 0, -1, 1);
        // D3DX matrices are stored by rows for row vectors, and GL reads the same 16 floats by
        // columns for column vectors. The two differences cancel, so the transpose flag is
        // GL_FALSE. The projection goes up once, as the program keeps it between draws.
        glUniformMatrix4fv(iViewProjection, 1, GL_FALSE, m);
        for (const D3DXMATRIX& mWorld : vWorlds)
        {
            glUniformMatrix4fv(iWorld, 1, GL_FALSE, mWorld);
            // 300 indices are the 100 triangles; the null pointer means offset 0 in the index
            // buffer that belongs to uiVao.
            glDrawElements(GL_TRIANGLES, 300, GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
        glBindVertexArray(static_cast<GLuint>(iVao));
        glUseProgram(static_cast<GLuint>(iProgram));
    }
};

SScene& Scene()
{
    // Whichever benchmark runs first builds the scene, before its timed loop, and the others reuse
    // it.
    static SScene s_sScene;
    return s_sScene;
}

void BM_DeviceDraws(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.bValid)
        return state.SkipWithError("no offscreen GL");
    for (auto _ : state)
        s.DeviceDraws();
    // One iteration is 10,000 draws, so the items per second shown are draws per second.
    state.SetItemsProcessed(state.iterations() * c_nDraws);
}

void BM_PlainGlDraws(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.bValid)
        return state.SkipWithError("no offscreen GL");
    for (auto _ : state)
        s.PlainDraws();
    state.SetItemsProcessed(state.iterations() * c_nDraws);
}

void BM_DrawPathRatio(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.bValid)
        return state.SkipWithError("no offscreen GL");
    // The device goes first and GL second within each iteration, and the ratio comes from the
    // summed times of both.
    MeasureAgainstPlainGl(state, "device_ms", [&] { s.DeviceDraws(); }, [&] { s.PlainDraws(); });
}
} // namespace

BENCHMARK(BM_DeviceDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGlDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPathRatio)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
