#include "platform/gfx/Device.h"

#include <epoxy/gl.h>

CDevice::CDevice(unsigned uiWidth, unsigned uiHeight) : m_uiWidth(uiWidth), m_uiHeight(uiHeight)
{
    glViewport(0, 0, static_cast<GLsizei>(uiWidth), static_cast<GLsizei>(uiHeight));
}

CDevice::~CDevice() = default;

HRESULT CDevice::Clear(DWORD dwCount, const D3DRECT* pRects, DWORD dwFlags, D3DCOLOR cColor, float fZ, DWORD dwStencil)
{
    (void)dwCount;
    (void)pRects;
    GLbitfield mask = 0;
    if (dwFlags & D3DCLEAR_TARGET)
    {
        glClearColor(((cColor >> 16) & 0xff) / 255.0f, ((cColor >> 8) & 0xff) / 255.0f, (cColor & 0xff) / 255.0f,
                     ((cColor >> 24) & 0xff) / 255.0f);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (dwFlags & D3DCLEAR_ZBUFFER)
    {
        glClearDepth(fZ);
        glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (dwFlags & D3DCLEAR_STENCIL)
    {
        glClearStencil(static_cast<GLint>(dwStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(mask);
    return D3D_OK;
}

HRESULT CDevice::BeginScene()
{
    if (m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = true;
    return D3D_OK;
}

HRESULT CDevice::EndScene()
{
    if (!m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = false;
    return D3D_OK;
}

HRESULT CDevice::Present(const void*, const void*, void*, const void*)
{
    if (m_fnPresent)
        m_fnPresent();
    return D3D_OK;
}
