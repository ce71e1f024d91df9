#pragma once
// A GL 3.3 core context without any display, for tests, benchmarks and offscreen tools:
// EGL on Mesa's surfaceless platform, with a framebuffer object of the requested size
// (RGBA8 colour, 24-bit depth, 8-bit stencil) bound as the draw framebuffer. A CDevice
// constructed while it is current renders into that framebuffer as its back buffer.

#include <memory>
#include <string>

struct SOffscreenEgl;

class COffscreenContext
{
public:
    COffscreenContext(unsigned uiWidth, unsigned uiHeight);
    ~COffscreenContext();
    COffscreenContext(const COffscreenContext&) = delete;
    COffscreenContext& operator=(const COffscreenContext&) = delete;

    bool Valid() const { return m_strError.empty(); }
    const std::string& Error() const { return m_strError; }
    unsigned Framebuffer() const { return m_uiFramebuffer; }

private:
    std::unique_ptr<SOffscreenEgl> m_pEgl;
    std::string m_strError;
    unsigned m_uiFramebuffer = 0;
    unsigned m_auiRenderbuffers[2] = {0, 0};
};
