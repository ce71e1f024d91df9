/*
 * Builds an EGL display, a desktop OpenGL context and a framebuffer in the constructor and takes
 * them down in reverse in the destructor. Each step needs the one before it, so a failing EGL step
 * stores an error text and returns at once. The handles hold their EGL_NO_ values until a step
 * succeeds, which tells the destructor how much there is to undo.
 */
#include "platform/gfx/OffscreenContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

struct SOffscreenEgl
{
    EGLDisplay pDisplay = EGL_NO_DISPLAY;
    EGLContext pContext = EGL_NO_CONTEXT;
};

COffscreenContext::COffscreenContext(unsigned uiWidth, unsigned uiHeight) : m_pEgl(std::make_unique<SOffscreenEgl>())
{
    // Asking with EGL_NO_DISPLAY queries the client extensions, the only ones that can be read
    // before a display exists.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
    {
        m_strError = "EGL has no surfaceless platform";
        return;
    }
    m_pEgl->pDisplay = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint nMajor = 0, nMinor = 0;
    if (m_pEgl->pDisplay == EGL_NO_DISPLAY || !eglInitialize(m_pEgl->pDisplay, &nMajor, &nMinor))
    {
        m_strError = "EGL display could not be initialised";
        // Forgets the display so that the destructor does not terminate one that was never
        // initialised.
        m_pEgl->pDisplay = EGL_NO_DISPLAY;
        return;
    }
    // EGL starts out bound to OpenGL ES, so this has to come before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        m_strError = "EGL has no desktop OpenGL";
        return;
    }
    // A surface type of 0 asks for no surface support; left out, it would default to window
    // surfaces.
    const EGLint aiConfig[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig pConfig = nullptr;
    EGLint nConfigs = 0;
    if (!eglChooseConfig(m_pEgl->pDisplay, aiConfig, &pConfig, 1, &nConfigs) || nConfigs < 1)
        pConfig = nullptr; // the surfaceless context needs no config
    const EGLint aiContext[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    m_pEgl->pContext = eglCreateContext(m_pEgl->pDisplay, pConfig, EGL_NO_CONTEXT, aiContext);
    if (m_pEgl->pContext == EGL_NO_CONTEXT ||
        !eglMakeCurrent(m_pEgl->pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_pEgl->pContext))
    {
        m_strError = "no GL 3.3 core context";
        return;
    }
    glGenRenderbuffers(2, m_auiRenderbuffers);
    glBindRenderbuffer(GL_RENDERBUFFER, m_auiRenderbuffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(uiWidth), static_cast<GLsizei>(uiHeight));
    glBindRenderbuffer(GL_RENDERBUFFER, m_auiRenderbuffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(uiWidth),
                          static_cast<GLsizei>(uiHeight));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &m_uiFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_uiFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_auiRenderbuffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_auiRenderbuffers[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        m_strError = "offscreen framebuffer incomplete";
    // The context became current without a surface, so its initial viewport is empty and must be
    // set by hand.
    glViewport(0, 0, static_cast<GLsizei>(uiWidth), static_cast<GLsizei>(uiHeight));
}

COffscreenContext::~COffscreenContext()
{
    if (m_pEgl->pContext != EGL_NO_CONTEXT)
    {
        // GL names can only be deleted while their context is current, so this precedes
        // eglMakeCurrent.
        if (m_uiFramebuffer)
            glDeleteFramebuffers(1, &m_uiFramebuffer);
        glDeleteRenderbuffers(2, m_auiRenderbuffers);
        eglMakeCurrent(m_pEgl->pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_pEgl->pDisplay, m_pEgl->pContext);
    }
    if (m_pEgl->pDisplay != EGL_NO_DISPLAY)
        eglTerminate(m_pEgl->pDisplay);
}
