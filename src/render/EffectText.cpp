/*
 * Builds a CEffect for a device from effect text through D3DXCreateEffect and stops the program
 * with the compiler's log if that fails. The overload without a text passes the built-in shader
 * text on to the one that does the work.
 */
#include "render/EffectText.h"

#include "core/ErrorReport.h"

#include <string>

CEffect* CreateArbolixEffect(CDevice* pDevice, const char* pText, UINT uiLength)
{
    CEffect* pEffect = NULL;
    CGfxCodeBuffer* pErrors = NULL;
    // pErrors may stay null even on failure, so the log falls back to an empty string.
    if (FAILED(D3DXCreateEffect(pDevice, pText, uiLength, NULL, NULL, 0, NULL, &pEffect, &pErrors)))
    {
        // Nothing of the effect survives a failure; only the log is kept for the message.
        std::string strLog = pErrors ? static_cast<const char*>(pErrors->GetBufferPointer( )) : "";
        // The log has been copied into strLog by now, so the message below does not depend on the
        // released buffer.
        if (pErrors)
            pErrors->Release( );
        // The log goes in as an argument and not as part of the format string, so percent signs in
        // it are printed as they are.
        FatalError("Failed to compile Arbolix fx file.\n\n%s\n", strLog.c_str( ));
    }
    // A log buffer may come back from a successful compile as well, for instance with warnings; it
    // is released here unread.
    if (pErrors)
        pErrors->Release( );
    return pEffect;
}

CEffect* CreateArbolixEffect(CDevice* pDevice)
{
    // sizeof gives the full length, terminating NUL included, because pszArbolixShaders is an
    // array; for a pointer it would give the pointer's size.
    return CreateArbolixEffect(pDevice, pszArbolixShaders, sizeof(pszArbolixShaders));
}
