#pragma once
// The graphics device over OpenGL 3.3 core. Created by the framework once a context is
// current; every Part reaches it through CKelDx9::Device( ).

#include "platform/gfx/Types.h"

#include <functional>

class CDevice
{
public:
    // A GL 3.3 core context must be current. The back buffer is framebuffer 0 of that
    // context, uiWidth x uiHeight pixels.
    CDevice(unsigned uiWidth, unsigned uiHeight);
    ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    HRESULT Clear(DWORD dwCount, const D3DRECT* pRects, DWORD dwFlags, D3DCOLOR cColor, float fZ, DWORD dwStencil);
    HRESULT BeginScene();
    HRESULT EndScene();
    // Shows the back buffer through the hook the framework installs (a buffer swap).
    HRESULT Present(const void* pSourceRect, const void* pDestRect, void* pDestWindow, const void* pDirtyRegion);

    unsigned BackBufferWidth() const { return m_uiWidth; }
    unsigned BackBufferHeight() const { return m_uiHeight; }
    void SetPresentHook(std::function<void()> fnPresent) { m_fnPresent = std::move(fnPresent); }

private:
    unsigned m_uiWidth;
    unsigned m_uiHeight;
    bool m_bInScene = false;
    std::function<void()> m_fnPresent;
};
