/*
 * Turns an effect text into linked GL programs and runs them as techniques on a device.
 * D3DXCreateEffect calls Build, where SParsed::Parse splits the text into parameters, samplers,
 * code chunks and techniques, and ProgramFor then links each vertex and pixel pair the techniques
 * name. Setters only write values into the effect and give them a new version; ApplyProgram later
 * uploads what the active program has not yet seen. A caller selects a technique, then calls
 * Begin, BeginPass, CommitChanges after changing values inside the pass, EndPass and End.
 * D3DXCompileShader uses the same parser on a scratch effect to check one pixel function.
 */
#include "platform/gfx/Effect.h"

#include "platform/gfx/Device.h"
#include "platform/gfx/DeviceInternal.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

namespace
{

constexpr DWORD c_dwFirstSamplerUnit = static_cast<DWORD>(GfxInternal::c_uiFirstEffectUnit);
// 16 units less the first 4 leaves 12 samplers. The error text in Parse spells out that 12, so it
// has to change together with the unit constants.
constexpr std::size_t c_nMaxSamplers = GfxInternal::c_uiSamplerUnits - GfxInternal::c_uiFirstEffectUnit;

// One list serves both stages: VertexSource puts "out " before each line and PixelSource puts "in
// ", so the names and types match at link. Each varying needs its own line because both functions
// split the list at newlines.
constexpr const char* c_szVaryings = "vec4 vT0;\nvec4 vT1;\nvec4 vT2;\nvec4 vT3;\nvec4 vD0;\nvec4 vD1;\nfloat vFog;\n";

// A word of the effect language and the device value it stands for. Matching is case-sensitive, so
// the tables below fix the exact spelling an effect text must use.
struct SKeyword
{
    const char* szName;
    DWORD dwValue;
};

constexpr SKeyword c_asBlends[] = {
    {"zero", D3DBLEND_ZERO},           {"one", D3DBLEND_ONE},
    {"srccolor", D3DBLEND_SRCCOLOR},   {"invsrccolor", D3DBLEND_INVSRCCOLOR},
    {"srcalpha", D3DBLEND_SRCALPHA},   {"invsrcalpha", D3DBLEND_INVSRCALPHA},
    {"destalpha", D3DBLEND_DESTALPHA}, {"invdestalpha", D3DBLEND_INVDESTALPHA},
    {"destcolor", D3DBLEND_DESTCOLOR}, {"invdestcolor", D3DBLEND_INVDESTCOLOR},
};
constexpr SKeyword c_asBlendOps[] = {
    {"add", D3DBLENDOP_ADD}, {"subtract", D3DBLENDOP_SUBTRACT}, {"revsubtract", D3DBLENDOP_REVSUBTRACT},
    {"min", D3DBLENDOP_MIN}, {"max", D3DBLENDOP_MAX},
};
constexpr SKeyword c_asCullModes[] = {{"none", D3DCULL_NONE}, {"cw", D3DCULL_CW}, {"ccw", D3DCULL_CCW}};
constexpr SKeyword c_asCompares[] = {
    {"never", D3DCMP_NEVER},     {"less", D3DCMP_LESS},         {"equal", D3DCMP_EQUAL},
    {"lessequal", D3DCMP_LESSEQUAL}, {"greater", D3DCMP_GREATER}, {"notequal", D3DCMP_NOTEQUAL},
    {"greaterequal", D3DCMP_GREATEREQUAL}, {"always", D3DCMP_ALWAYS},
};
constexpr SKeyword c_asBools[] = {{"false", FALSE}, {"true", TRUE}};
constexpr SKeyword c_asAddresses[] = {
    {"wrap", D3DTADDRESS_WRAP}, {"mirror", D3DTADDRESS_MIRROR}, {"clamp", D3DTADDRESS_CLAMP}};

// A name allowed in @state: whether it goes to a sampler or to the render states, the device state
// it sets, and the table of words accepted as its value.
struct SStateKey
{
    const char* szName;
    bool bSampler;
    DWORD dwState;
    const SKeyword* pValues;
    std::size_t uiValues;
};

// Deduces the table length from the array itself, so the count kept in the key cannot disagree
// with its word table.
template <std::size_t N>
constexpr SStateKey Key(const char* szName, bool bSampler, DWORD dwState, const SKeyword (&aValues)[N])
{
    return {szName, bSampler, dwState, aValues, N};
}

// Parse accepts these states and no others. To add one, it is enough to add a line here, plus a
// word table if none of the existing ones fits.
constexpr SStateKey c_asStateKeys[] = {
    Key("AlphaTestEnable", false, D3DRS_ALPHATESTENABLE, c_asBools),
    Key("AlphaBlendEnable", false, D3DRS_ALPHABLENDENABLE, c_asBools),
    Key("ZEnable", false, D3DRS_ZENABLE, c_asBools),
    Key("ZWriteEnable", false, D3DRS_ZWRITEENABLE, c_asBools),
    Key("FogEnable", false, D3DRS_FOGENABLE, c_asBools),
    Key("BlendOp", false, D3DRS_BLENDOP, c_asBlendOps),
    Key("SrcBlend", false, D3DRS_SRCBLEND, c_asBlends),
    Key("DestBlend", false, D3DRS_DESTBLEND, c_asBlends),
    Key("CullMode", false, D3DRS_CULLMODE, c_asCullModes),
    Key("AlphaFunc", false, D3DRS_ALPHAFUNC, c_asCompares),
    Key("ZFunc", false, D3DRS_ZFUNC, c_asCompares),
    Key("AddressU", true, D3DSAMP_ADDRESSU, c_asAddresses),
    Key("AddressV", true, D3DSAMP_ADDRESSV, c_asAddresses),
};

// Leaves dwValue untouched when the word is unknown, so a caller's default survives a miss.
bool FindKeyword(const SKeyword* pValues, std::size_t uiValues, const std::string& strValue, DWORD& dwValue)
{
    for (std::size_t i = 0; i < uiValues; ++i)
        if (strValue == pValues[i].szName)
        {
            dwValue = pValues[i].dwValue;
            return true;
        }
    return false;
}

std::vector<std::string> SplitWords(const std::string& strLine)
{
    std::istringstream cStream(strLine);
    std::vector<std::string> vWords;
    for (std::string strWord; cStream >> strWord;)
        vWords.push_back(strWord);
    return vWords;
}

// "key=value" into its two halves; false without '='.
bool SplitAssignment(const std::string& strWord, std::string& strKey, std::string& strValue)
{
    // Splits at the first '=', so the value may contain more of them. "vertex=Main" gives "vertex"
    // and "Main"; "a=" is accepted with an empty value, while "=b" is refused because the key
    // would be empty.
    std::size_t uiEquals = strWord.find('=');
    if (uiEquals == std::string::npos || uiEquals == 0)
        return false;
    strKey = strWord.substr(0, uiEquals);
    strValue = strWord.substr(uiEquals + 1);
    return true;
}

bool IsIdentifier(const std::string& str)
{
    // The pattern is static because building a regex is costly; it is compiled on the first call
    // and reused after that.
    static const std::regex c_cIdentifier("[A-Za-z_][A-Za-z0-9_]*");
    return std::regex_match(str, c_cIdentifier);
}

// The text up to its first NUL, at most uiLength bytes.
std::string_view EffectSource(const char* pSrcData, UINT uiLength)
{
    // The length a caller passes may include the terminating NUL of a string literal or a file
    // buffer. Cutting there keeps the NUL out of the last line of the text.
    const void* pNul = std::memchr(pSrcData, 0, uiLength);
    return {pSrcData, pNul ? static_cast<std::size_t>(static_cast<const char*>(pNul) - pSrcData) : uiLength};
}

} // namespace

// The text split into its declarations, code sections and techniques, and the shaders
// compiled from it (by function), which programs share.
struct CEffect::SParsed
{
    // A run of code lines without a directive in between. nLine is the text line of its first code
    // line, or -1 for a placeholder that the next code line of the section replaces; the source
    // builders skip placeholders.
    struct SChunk
    {
        int nLine = 0;
        std::string strCode;
    };
    // A declared sampler. Its unit is fixed at parse time, so each program that uses the sampler
    // reads the same texture unit.
    struct SSampler
    {
        std::string strName;
        int nParameter = -1;
        // The D3DTADDRESS values start at 1, which leaves 0 free to mean that no address mode was
        // given.
        DWORD dwAddress = 0; // 0: the device's setting
        DWORD dwUnit = 0;
    };

    std::vector<SChunk> vCommon, vVertex, vPixel;
    std::vector<SSampler> vSamplers;
    // Names found by pattern in the vertex and pixel sections. Techniques, SetPixelShader and
    // D3DXCompileShader are all checked against these sets before a name is put into a generated
    // main().
    std::set<std::string, std::less<>> setVertexFunctions, setPixelFunctions;
    // GLSL uniform lines for the numeric parameters and the samplers, in the order of their
    // directives. They are placed ahead of all code in both stages, so a parameter declared
    // between two pieces of code is visible to both.
    std::string strDeclarations;
    // Holds one compiled stage per key until FreeGl. Two vertex functions combined with three
    // pixel functions make six programs but need just five compiled stages.
    std::map<std::string, GLuint, std::less<>> mapShaders;

    // Parses the directives; fills the effect's parameters and techniques.
    bool Parse(std::string_view strText, CEffect& cEffect, std::string& strLog);
    std::string VertexSource(const std::string& strFunction, bool bFixedPixel) const;
    std::string PixelSource(const std::string& strFunction) const;
    // Compiled once per key; 0 with the log on failure.
    GLuint Shader(const std::string& strKey, GLenum eStage, const std::string& strSource, std::string& strLog);
    void FreeGl();
};

// A linked pair of stages with what is needed to feed it: the uniforms and samplers that the
// linker kept. Parameters the program does not use have no entry, so applying it costs nothing for
// them.
struct CEffect::SProgram
{
    struct SUniform
    {
        int nParameter;
        GLint nLocation;
        // The version of the parameter value this program last received. GL keeps uniform values
        // per program, so the number has to be kept here and not in the parameter.
        std::uint64_t uiVersion;
    };
    struct SSamplerUse
    {
        // Index into SParsed::vSamplers.
        int nSampler;
    };
    GLuint uiProgram = 0;
    std::vector<SUniform> vUniforms;
    std::vector<SSamplerUse> vSamplers;
};

// ---------------------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------------------

bool CEffect::SParsed::Parse(std::string_view strText, CEffect& cEffect, std::string& strLog)
{
    // The section that plain code lines currently belong to. Directives such as @parameter leave
    // it unchanged, so code after them continues in the same section; @technique resets it to
    // None.
    enum class ESection
    {
        None,
        Common,
        Vertex,
        Pixel
    } eSection = ESection::None;
    STechnique* pTechnique = nullptr;
    bool bPass = false;
    int nLine = 0;
    // Parameters, samplers and techniques share one set of names. The first two become identifiers
    // in the same GLSL source, and the handle table looks up techniques and parameters in one map.
    std::set<std::string, std::less<>> setNames;

    auto Fail = [&](const std::string& strMessage) {
        strLog += "effect(" + std::to_string(nLine) + "): error: " + strMessage + "\n";
        return false;
    };
    // Finds only parameters already parsed, so a @sampler or a @pass must come after the
    // @parameter it refers to.
    auto ParameterIndex = [&](const std::string& strName) {
        for (std::size_t i = 0; i < cEffect.m_vParameters.size(); ++i)
            if (cEffect.m_vParameters[i].strName == strName)
                return static_cast<int>(i);
        return -1;
    };

    std::size_t uiPos = 0;
    while (uiPos <= strText.size())
    {
        // The last line needs no newline. When none is found the line ends at the end of the text,
        // and uiPos then moves past the size, which ends the loop.
        std::size_t uiEnd = strText.find('\n', uiPos);
        if (uiEnd == std::string_view::npos)
            uiEnd = strText.size();
        std::string strLine(strText.substr(uiPos, uiEnd - uiPos));
        uiPos = uiEnd + 1;
        ++nLine;

        std::size_t uiFirst = strLine.find_first_not_of(" \t\r");
        // Everything that is not a directive is code. Inside a section blank lines are kept as
        // well, since dropping them would shift the line numbers within the chunk.
        if (uiFirst == std::string::npos || strLine[uiFirst] != '@')
        {
            std::vector<SChunk>* pChunks = eSection == ESection::Common   ? &vCommon
                                           : eSection == ESection::Vertex ? &vVertex
                                           : eSection == ESection::Pixel  ? &vPixel
                                                                          : nullptr;
            if (pChunks)
            {
                if (pChunks->empty())
                    pChunks->push_back({nLine, ""});
                else if (pChunks->back().nLine < 0)
                    pChunks->back() = {nLine, ""};
                pChunks->back().strCode += strLine + "\n";
            }
            else if (uiFirst != std::string::npos && strLine.compare(uiFirst, 2, "//") != 0)
                return Fail("code outside a @common, @vertex or @pixel section");
            continue;
        }

        // Splitting at white space also drops the carriage return of texts with CR LF line ends,
        // so it never becomes part of a name or value.
        std::vector<std::string> vWords = SplitWords(strLine.substr(uiFirst + 1));
        const std::string strDirective = vWords.empty() ? std::string() : vWords[0];
        // A directive ends the current chunk; the next code line starts a new one.
        for (std::vector<SChunk>* pChunks : {&vCommon, &vVertex, &vPixel})
            if (!pChunks->empty() && pChunks->back().nLine > 0)
                pChunks->push_back({-1, ""});

        if (strDirective == "common" || strDirective == "vertex" || strDirective == "pixel")
        {
            if (vWords.size() != 1)
                return Fail("@" + strDirective + " takes nothing after it");
            if (pTechnique)
                return Fail("code sections must come before the techniques");
            eSection = strDirective == "common" ? ESection::Common
                       : strDirective == "vertex" ? ESection::Vertex
                                                  : ESection::Pixel;
        }
        else if (strDirective == "parameter")
        {
            if (vWords.size() != 3)
                return Fail("expected @parameter TYPE NAME or NAME[COUNT]");
            SParameter sParameter;
            static const std::map<std::string, std::pair<EType, UINT>> c_mapTypes = {
                {"float", {EType::Float, 1}},       {"float2", {EType::Float2, 2}},
                {"float3", {EType::Float3, 3}},     {"float4", {EType::Float4, 4}},
                {"float4x4", {EType::Float4x4, 16}}, {"texture", {EType::Texture, 0}},
                {"PixelShader", {EType::PixelShader, 0}},
            };
            auto itType = c_mapTypes.find(vWords[1]);
            if (itType == c_mapTypes.end())
                return Fail("unknown parameter type '" + vWords[1] + "'");
            sParameter.eType = itType->second.first;
            sParameter.uiComponents = itType->second.second;
            std::smatch cMatch;
            // The count is limited to five digits, at most 99999, which keeps std::stoul from
            // overflowing and bounds the array size.
            static const std::regex c_cDeclarator(R"(([A-Za-z_][A-Za-z0-9_]*)(?:\[([0-9]{1,5})\])?)");
            if (!std::regex_match(vWords[2], cMatch, c_cDeclarator))
                return Fail("bad parameter name '" + vWords[2] + "'");
            sParameter.strName = cMatch[1];
            if (cMatch[2].matched)
            {
                // uiElements stays 0 for a parameter that is no array, so "[0]" must be refused:
                // it would look like a plain parameter. Textures and pixel shaders have no
                // components and cannot be arrays.
                sParameter.uiElements = static_cast<UINT>(std::stoul(cMatch[2]));
                if (sParameter.uiElements == 0 || sParameter.uiComponents == 0)
                    return Fail("parameter '" + sParameter.strName + "' cannot be an array of that size or type");
            }
            if (!setNames.insert(sParameter.strName).second)
                return Fail("'" + sParameter.strName + "' is declared twice");
            // Values of all numeric parameters lie one after another in m_vfValues, and new ones
            // start as zero. If a float4x4 comes first it takes floats 0 to 15; a float3 array of
            // 8 after it gets offset 16 and grows the store to 40.
            sParameter.uiOffset = cEffect.m_vfValues.size();
            cEffect.m_vfValues.resize(cEffect.m_vfValues.size() +
                                      sParameter.uiComponents * std::max<UINT>(sParameter.uiElements, 1));
            // Indexed by the parameter type, so the five numeric types of EType must keep the
            // values 0 to 4 in this order. The test for components below keeps textures and pixel
            // shaders from reading past the end.
            static const char* const c_aszGlsl[] = {"float", "vec2", "vec3", "vec4", "mat4"};
            if (sParameter.uiComponents)
            {
                strDeclarations += std::string("uniform ") + c_aszGlsl[static_cast<int>(sParameter.eType)] + " " +
                                   sParameter.strName;
                if (sParameter.uiElements)
                    strDeclarations += "[" + std::to_string(sParameter.uiElements) + "]";
                strDeclarations += ";\n";
            }
            cEffect.m_vParameters.push_back(std::move(sParameter));
        }
        else if (strDirective == "sampler")
        {
            if (vWords.size() < 3 || !IsIdentifier(vWords[1]))
                return Fail("expected @sampler NAME texture=PARAMETER [address=MODE]");
            SSampler sSampler;
            sSampler.strName = vWords[1];
            for (std::size_t i = 2; i < vWords.size(); ++i)
            {
                std::string strKey, strValue;
                if (!SplitAssignment(vWords[i], strKey, strValue))
                    return Fail("expected KEY=VALUE, found '" + vWords[i] + "'");
                if (strKey == "texture")
                {
                    sSampler.nParameter = ParameterIndex(strValue);
                    if (sSampler.nParameter < 0 ||
                        cEffect.m_vParameters[static_cast<std::size_t>(sSampler.nParameter)].eType != EType::Texture)
                        return Fail("'" + strValue + "' is no texture parameter");
                }
                else if (strKey == "address")
                {
                    // "default" leaves dwAddress at 0, which makes BindSamplers keep the address
                    // mode the device already has.
                    if (strValue != "default" &&
                        !FindKeyword(c_asAddresses, std::size(c_asAddresses), strValue, sSampler.dwAddress))
                        return Fail("unknown address mode '" + strValue + "'");
                }
                else if (strKey != "filter" || strValue != "linear")
                    return Fail("unknown sampler setting '" + vWords[i] + "'");
            }
            if (sSampler.nParameter < 0)
                return Fail("sampler '" + sSampler.strName + "' names no texture");
            if (vSamplers.size() == c_nMaxSamplers)
                return Fail("more than 12 samplers");
            if (!setNames.insert(sSampler.strName).second)
                return Fail("'" + sSampler.strName + "' is declared twice");
            // Units are given out in declaration order: the first sampler gets unit 4, the third
            // unit 6. The lower units stay free for textures that renderers bind themselves.
            sSampler.dwUnit = c_dwFirstSamplerUnit + static_cast<DWORD>(vSamplers.size());
            strDeclarations += "uniform sampler2D " + sSampler.strName + ";\n";
            vSamplers.push_back(std::move(sSampler));
        }
        else if (strDirective == "technique")
        {
            if (vWords.size() != 2 || !IsIdentifier(vWords[1]))
                return Fail("expected @technique NAME");
            // Checks the technique before this one. The last technique has no successor, so the
            // same check is repeated after the loop.
            if (pTechnique && !bPass)
                return Fail("technique '" + pTechnique->strName + "' has no pass");
            if (!setNames.insert(vWords[1]).second)
                return Fail("'" + vWords[1] + "' is declared twice");
            // From here on code lines are errors; only blank lines and lines starting with "//"
            // pass between techniques.
            eSection = ESection::None;
            cEffect.m_vTechniques.push_back({});
            // Taken again after each push_back, since growing the vector may move the techniques
            // and leave an older pointer dangling.
            pTechnique = &cEffect.m_vTechniques.back();
            pTechnique->strName = vWords[1];
            bPass = false;
        }
        else if (strDirective == "pass")
        {
            if (!pTechnique)
                return Fail("@pass outside a technique");
            if (bPass)
                return Fail("technique '" + pTechnique->strName + "' has more than one pass");
            if (vWords.size() != 4 || !IsIdentifier(vWords[1]))
                return Fail("expected @pass NAME vertex=FUNCTION pixel=FUNCTION");
            bPass = true;
            // The two settings may come in either order, because each is recognised by its key.
            for (std::size_t i = 2; i < 4; ++i)
            {
                std::string strKey, strValue;
                if (!SplitAssignment(vWords[i], strKey, strValue))
                    return Fail("expected KEY=VALUE, found '" + vWords[i] + "'");
                if (strKey == "vertex")
                    pTechnique->strVertex = strValue;
                else if (strKey == "pixel")
                {
                    std::smatch cMatch;
                    // Matches a choice made at run time. "pixel=gShader(A,B)" names the
                    // PixelShader parameter gShader and leaves "A,B" in strPixel. The list must
                    // contain no blanks, as SplitWords would already have cut the word there.
                    static const std::regex c_cChoice(R"(([A-Za-z_][A-Za-z0-9_]*)\(([A-Za-z0-9_,]*)\))");
                    if (strValue == "fixed")
                        pTechnique->bFixedPixel = true;
                    else if (std::regex_match(strValue, cMatch, c_cChoice))
                    {
                        pTechnique->nPixelParameter = ParameterIndex(cMatch[1]);
                        if (pTechnique->nPixelParameter < 0 ||
                            cEffect.m_vParameters[static_cast<std::size_t>(pTechnique->nPixelParameter)].eType !=
                                EType::PixelShader)
                            return Fail("'" + cMatch[1].str() + "' is no PixelShader parameter");
                        // The listed functions are linked now; the choice list is kept in strPixel.
                        pTechnique->strPixel = cMatch[2];
                    }
                    else
                        pTechnique->strPixel = strValue;
                }
                else
                    return Fail("unknown pass setting '" + strKey + "'");
            }
            if (pTechnique->strVertex.empty())
                return Fail("pass of '" + pTechnique->strName + "' has no vertex function");
        }
        else if (strDirective == "state")
        {
            if (!bPass)
                return Fail("@state outside a pass");
            for (std::size_t i = 1; i < vWords.size(); ++i)
            {
                std::string strKey, strValue;
                if (!SplitAssignment(vWords[i], strKey, strValue))
                    return Fail("expected STATE=VALUE, found '" + vWords[i] + "'");
                SPassState sState;
                std::smatch cMatch;
                // "AddressU[5]" gives the name AddressU and stage 5. Two digits allow up to 99, so
                // the range check below is needed to hold the index to the 16 sampler units.
                static const std::regex c_cIndexed(R"(([A-Za-z]+)\[([0-9]{1,2})\])");
                std::string strName = strKey;
                if (std::regex_match(strKey, cMatch, c_cIndexed))
                {
                    strName = cMatch[1];
                    sState.dwStage = static_cast<DWORD>(std::stoul(cMatch[2]));
                    if (sState.dwStage > 15)
                        return Fail("sampler index out of range in '" + strKey + "'");
                }
                const SStateKey* pKey = nullptr;
                for (const SStateKey& sKey : c_asStateKeys)
                    if (strName == sKey.szName)
                        pKey = &sKey;
                if (!pKey)
                    return Fail("unknown pass state '" + strKey + "'");
                // strName differs from strKey exactly when an index was written. The test
                // therefore catches both mistakes: a sampler state without an index and a render
                // state with one.
                if (pKey->bSampler != (strName != strKey))
                    return Fail(pKey->bSampler ? "sampler state '" + strKey + "' needs a sampler index"
                                               : "render state '" + strKey + "' takes no index");
                sState.bSampler = pKey->bSampler;
                sState.dwState = pKey->dwState;
                if (!FindKeyword(pKey->pValues, pKey->uiValues, strValue, sState.dwValue))
                    return Fail("bad value '" + strValue + "' for " + strName);
                pTechnique->vStates.push_back(sState);
            }
        }
        else
            return Fail("unknown directive '@" + strDirective + "'");
    }
    if (pTechnique && !bPass)
        return Fail("technique '" + pTechnique->strName + "' has no pass");
    if (cEffect.m_vTechniques.empty())
        return Fail("the effect has no technique");

    // Entry points: vertex functions are "void NAME()", pixel functions "vec4 NAME()".
    static const std::regex c_cVertexEntry(R"(\bvoid\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*\))");
    // The patterns look at the text alone, so a helper without arguments and with the right return
    // type also counts as an entry point. Functions in @common are not searched and cannot be
    // named by a technique.
    static const std::regex c_cPixelEntry(R"(\bvec4\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*\))");
    for (const SChunk& sChunk : vVertex)
        for (std::sregex_iterator it(sChunk.strCode.begin(), sChunk.strCode.end(), c_cVertexEntry), itEnd;
             it != itEnd; ++it)
            setVertexFunctions.insert((*it)[1]);
    for (const SChunk& sChunk : vPixel)
        for (std::sregex_iterator it(sChunk.strCode.begin(), sChunk.strCode.end(), c_cPixelEntry), itEnd;
             it != itEnd; ++it)
            setPixelFunctions.insert((*it)[1]);
    for (const STechnique& sTechnique : cEffect.m_vTechniques)
    {
        nLine = 0;
        if (!setVertexFunctions.count(sTechnique.strVertex))
            return Fail("technique '" + sTechnique.strName + "': no vertex function 'void " + sTechnique.strVertex +
                        "()'");
        // One loop covers every form of pixel setting: "A,B" checks two names, a single function
        // checks itself, and "fixed" leaves the list empty and checks nothing.
        std::stringstream cList(sTechnique.strPixel);
        for (std::string strFunction; std::getline(cList, strFunction, ',');)
            if (!setPixelFunctions.count(strFunction))
                return Fail("technique '" + sTechnique.strName + "': no pixel function 'vec4 " + strFunction + "()'");
    }
    return true;
}

// Builds a complete vertex stage around one function of the text: header, clip-position helper,
// inputs, outputs, declarations, the common and vertex code, then a main() that calls the
// function. With bFixedPixel it also writes the varyings that the fixed-function pixel stage
// reads.
std::string CEffect::SParsed::VertexSource(const std::string& strFunction, bool bFixedPixel) const
{
    // Vertex inputs by semantic; LinkShaders binds them to the device's attribute locations.
    std::string strSource = GfxInternal::GlslHeader();
    strSource += GfxInternal::VertexTailGlsl();
    strSource += "\n";
    // Every input is a vec4 whatever the stream holds. GL fills absent components with 0, 0, 0, 1,
    // so a position of three floats arrives with w = 1.
    for (const GfxInternal::SVertexAttribute& sAttribute : GfxInternal::c_asVertexAttributes)
        strSource += std::string("in vec4 ") + sAttribute.szSemantic + ";\n";
    std::istringstream cVaryings(c_szVaryings);
    for (std::string strVarying; std::getline(cVaryings, strVarying);)
        strSource += "out " + strVarying + "\n";
    if (bFixedPixel)
        strSource += "out vec4 ffColor0;\nout vec4 ffColor1;\nout vec4 ffTexCoord0;\nout vec4 ffTexCoord1;\n"
                     "out vec4 ffTexCoord2;\nout vec4 ffTexCoord3;\nout float ffFog;\n";
    // oPos is an ordinary global and not gl_Position, because the effect writes a clip position
    // with depth 0..w that still has to be converted in main().
    strSource += "vec4 oPos;\n" + strDeclarations;
    for (const std::vector<SChunk>* pChunks : {&vCommon, &vVertex})
        for (const SChunk& sChunk : *pChunks)
            if (sChunk.nLine > 0)
                strSource += "#line " + std::to_string(sChunk.nLine) + "\n" + sChunk.strCode;
    // Outputs get defaults first, as a function may leave out those it does not need and an
    // unwritten output is undefined. The defaults are a white vD0, a black vD1 and vFog 1, which
    // means no fog. The clamps act per vertex, before interpolation: a vD0 component of 3.0 is
    // interpolated from 1.0.
    strSource += "void main()\n{\n"
                 "    oPos = vec4(0.0, 0.0, 0.0, 1.0);\n"
                 "    vT0 = vec4(0.0); vT1 = vec4(0.0); vT2 = vec4(0.0); vT3 = vec4(0.0);\n"
                 "    vD0 = vec4(1.0); vD1 = vec4(0.0); vFog = 1.0;\n"
                 "    " + strFunction + "();\n"
                 "    gl_Position = ffClipPosition(oPos);\n"
                 "    vD0 = clamp(vD0, 0.0, 1.0);\n"
                 "    vD1 = clamp(vD1, 0.0, 1.0);\n"
                 "    vFog = clamp(vFog, 0.0, 1.0);\n";
    // The fixed-function pixel stage knows the varyings by its own names, so the effect's outputs
    // are copied to them after clamping.
    if (bFixedPixel)
        strSource += "    ffColor0 = vD0; ffColor1 = vD1; ffTexCoord0 = vT0; ffTexCoord1 = vT1;\n"
                     "    ffTexCoord2 = vT2; ffTexCoord3 = vT3; ffFog = vFog;\n";
    strSource += "}\n";
    return strSource;
}

// Builds the pixel stage in the same way as VertexSource. An empty name selects the device's
// texture-stage program, which needs none of the effect's code or declarations.
std::string CEffect::SParsed::PixelSource(const std::string& strFunction) const
{
    std::string strSource = GfxInternal::GlslHeader();
    strSource += GfxInternal::PixelTailGlsl();
    strSource += "\n";
    if (strFunction.empty())
        return strSource + GfxInternal::FixedFunctionPixelGlsl();
    std::istringstream cVaryings(c_szVaryings);
    for (std::string strVarying; std::getline(cVaryings, strVarying);)
        strSource += "in " + strVarying + "\n";
    strSource += "layout(location = 0) out vec4 oC0;\n" + strDeclarations;
    for (const std::vector<SChunk>* pChunks : {&vCommon, &vPixel})
        for (const SChunk& sChunk : *pChunks)
            if (sChunk.nLine > 0)
                strSource += "#line " + std::to_string(sChunk.nLine) + "\n" + sChunk.strCode;
    // The function's result goes through ffPixelTail, so the alpha test and fog of the render
    // states also apply to effect pixels. A shader that skipped this call would ignore both.
    strSource += "void main()\n{\n    oC0 = ffPixelTail(" + strFunction + "(), vFog);\n}\n";
    return strSource;
}

// The key alone decides whether a stage is reused, so two different sources must never share one.
// A failed compile is not stored, and a later request for the same key compiles again.
GLuint CEffect::SParsed::Shader(const std::string& strKey, GLenum eStage, const std::string& strSource,
                                std::string& strLog)
{
    auto it = mapShaders.find(strKey);
    if (it != mapShaders.end())
        return it->second;
    std::string strError;
    const GLuint uiShader = GfxInternal::CompileShader(eStage, strSource, strError);
    if (!uiShader)
    {
        strLog += strKey + ": " + strError;
        return 0;
    }
    mapShaders.emplace(strKey, uiShader);
    return uiShader;
}

// Emptying the map makes a second call harmless and keeps Shader from returning a deleted name.
void CEffect::SParsed::FreeGl()
{
    for (auto& [strKey, uiShader] : mapShaders)
        glDeleteShader(uiShader);
    mapShaders.clear();
}

// ---------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------

HRESULT D3DXCreateEffect(CDevice* pDevice, const char* pSrcData, UINT uiSrcDataLen, const void* pDefines,
                         const void* pInclude, DWORD dwFlags, const void* pPool, CEffect** ppEffect,
                         CGfxCodeBuffer** ppCompilationErrors)
{
    (void)dwFlags;
    // Cleared before the arguments are checked, so the caller can look at it after any failure
    // without reading a stale pointer.
    if (ppCompilationErrors)
        *ppCompilationErrors = nullptr;
    if (!pDevice || !pSrcData || !ppEffect || pDefines || pInclude || pPool)
        return D3DERR_INVALIDCALL;
    *ppEffect = nullptr;
    std::unique_ptr<CEffect> pEffect(new CEffect(pDevice));
    std::string strLog;
    if (!pEffect->Build(EffectSource(pSrcData, uiSrcDataLen), strLog))
    {
        // The destructor frees no GL objects, so stages and programs built before the error have
        // to be deleted here, before pEffect goes out of scope.
        pEffect->FreeGl();
        if (ppCompilationErrors)
            *ppCompilationErrors = CGfxCodeBuffer::ForText(strLog);
        return E_FAIL;
    }
    // Like every device object it lives in the resource table until its last Release.
    *ppEffect = pEffect.get();
    // The move empties pEffect, which is why the raw pointer is handed to the caller first.
    GfxInternal::AdoptResource(std::move(pEffect));
    return D3D_OK;
}

CEffect::CEffect(CDevice* pDevice) : CGfxResource(pDevice), m_pParsed(std::make_unique<SParsed>()) {}

// The GL objects go in FreeGl (last Release, or the device going away first).
CEffect::~CEffect() = default;

// May run more than once: deleted programs are marked with 0 and skipped, and the stage map is
// emptied.
void CEffect::FreeGl()
{
    for (std::unique_ptr<SProgram>& pProgram : m_vPrograms)
        if (pProgram->uiProgram)
        {
            // GL may give the name to a later program: the device must not mistake it for this one.
            if (GetDevice())
                GfxInternal::CDeviceAccess::ForgetProgram(*GetDevice(), pProgram->uiProgram);
            glDeleteProgram(pProgram->uiProgram);
            pProgram->uiProgram = 0;
        }
    if (m_pParsed)
        m_pParsed->FreeGl();
}

// Runs once per effect. It parses the text, lays out the handle table and links all programs the
// techniques list, so that errors show up at creation and not at the first draw.
bool CEffect::Build(std::string_view strText, std::string& strLog)
{
    if (!m_pParsed->Parse(strText, *this, strLog))
        return false;

    // Handles: techniques first, then each parameter and its elements. The table never
    // changes size again, so handles stay valid for the life of the effect.
    std::size_t uiCount = m_vTechniques.size();
    for (const SParameter& sParameter : m_vParameters)
        uiCount += 1 + sParameter.uiElements;
    // Two techniques, a plain parameter and an array of 3 need 2 + 1 + (1 + 3) = 7 entries: 0 and
    // 1 are the techniques, 2 the plain parameter, 3 the array and 4 to 6 its elements.
    m_vHandles.reserve(uiCount);
    for (std::size_t i = 0; i < m_vTechniques.size(); ++i)
    {
        // Names are unique after Parse, so emplace drops nothing. Array elements get no name and
        // are reached through GetParameterElement.
        m_mapHandleByName.emplace(m_vTechniques[i].strName, m_vHandles.size());
        m_vHandles.push_back({static_cast<int>(i), -1, -1});
    }
    for (std::size_t i = 0; i < m_vParameters.size(); ++i)
    {
        m_mapHandleByName.emplace(m_vParameters[i].strName, m_vHandles.size());
        m_vHandles.push_back({-1, static_cast<int>(i), -1});
        for (UINT j = 0; j < m_vParameters[i].uiElements; ++j)
            m_vHandles.push_back({-1, static_cast<int>(i), static_cast<int>(j)});
    }

    // Every program the techniques name, linked now.
    // The first failure ends the build: its log is the one that helps.
    for (STechnique& sTechnique : m_vTechniques)
    {
        if (sTechnique.nPixelParameter >= 0)
        {
            // The listed functions, and the texture stages for while the parameter is null.
            std::stringstream cList(sTechnique.strPixel);
            for (std::string strFunction; std::getline(cList, strFunction, ',');)
                if (ProgramFor(sTechnique.strVertex, strFunction, false, strLog) < 0)
                    return false;
            if (ProgramFor(sTechnique.strVertex, "", true, strLog) < 0)
                return false;
        }
        else
        {
            sTechnique.nProgram = ProgramFor(sTechnique.strVertex, sTechnique.strPixel, sTechnique.bFixedPixel, strLog);
            if (sTechnique.nProgram < 0)
                return false;
        }
    }
    return true;
}

// Returns an index into m_vPrograms, or -1 with the reason added to strLog. Known pairs come from
// the map, so techniques with the same functions share a program and its uniform versions.
int CEffect::ProgramFor(const std::string& strVertex, const std::string& strPixel, bool bFixedPixel,
                        std::string& strLog)
{
    const std::string strKey = strVertex + "|" + (bFixedPixel ? std::string("fixed") : strPixel);
    auto it = m_mapProgramByStages.find(strKey);
    if (it != m_mapProgramByStages.end())
        return it->second;

    // The "+fixed" in the key matters: the same vertex function compiled for the fixed pixel stage
    // has extra outputs and is a different shader.
    GLuint uiVertex = m_pParsed->Shader((bFixedPixel ? "vertex+fixed " : "vertex ") + strVertex, GL_VERTEX_SHADER,
                                        m_pParsed->VertexSource(strVertex, bFixedPixel), strLog);
    GLuint uiPixel = m_pParsed->Shader(bFixedPixel ? std::string("fixed pixel stage") : "pixel " + strPixel,
                                       GL_FRAGMENT_SHADER, m_pParsed->PixelSource(bFixedPixel ? "" : strPixel), strLog);
    if (!uiVertex || !uiPixel)
        return -1;

    auto pProgram = std::make_unique<SProgram>();
    std::string strError;
    pProgram->uiProgram = GfxInternal::LinkShaders(uiVertex, uiPixel, strError);
    if (!pProgram->uiProgram)
    {
        strLog += "program " + strKey + ": " + strError;
        return -1;
    }

    // Uniform locations are looked up once here; draws only upload.
    GfxInternal::CDeviceAccess::UseProgram(*GetDevice(), pProgram->uiProgram);
    for (std::size_t i = 0; i < m_vParameters.size(); ++i)
    {
        // Textures and PixelShader parameters have no uniform of their own; textures reach the
        // program through the samplers below.
        if (!m_vParameters[i].uiComponents)
            continue;
        GLint nLocation = glGetUniformLocation(pProgram->uiProgram, m_vParameters[i].strName.c_str());
        // The location is -1 when the linked program does not use the parameter. Leaving it out
        // here spares the check on each upload.
        if (nLocation >= 0)
            pProgram->vUniforms.push_back({static_cast<int>(i), nLocation, 0});
    }
    for (std::size_t i = 0; i < m_pParsed->vSamplers.size(); ++i)
    {
        const SParsed::SSampler& sSampler = m_pParsed->vSamplers[i];
        GLint nLocation = glGetUniformLocation(pProgram->uiProgram, sSampler.strName.c_str());
        if (nLocation < 0)
            continue;
        // glUniform1i acts on the program in use, which is why the program is made current above.
        // A sampler's unit never changes, so setting it once per program is enough.
        glUniform1i(nLocation, static_cast<GLint>(sSampler.dwUnit));
        pProgram->vSamplers.push_back({static_cast<int>(i)});
    }
    if (bFixedPixel)
        GfxInternal::BindStageSamplers(pProgram->uiProgram);

    m_vPrograms.push_back(std::move(pProgram));
    int nProgram = static_cast<int>(m_vPrograms.size() - 1);
    m_mapProgramByStages.emplace(strKey, nProgram);
    return nProgram;
}

// ---------------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------------

D3DXHANDLE CEffect::HandleOf(std::size_t uiIndex) const
{
    // The handle is the address of the table entry, cast to the string type of D3DXHANDLE. Its
    // characters must not be read; Resolve tells it from a name by the address range.
    return reinterpret_cast<D3DXHANDLE>(&m_vHandles[uiIndex]);
}

// Accepts either a handle from HandleOf or a name string. The range of the table decides which it
// is, and the result is null for an unknown name or an address inside an entry.
const CEffect::SHandle* CEffect::Resolve(D3DXHANDLE hHandle) const
{
    if (!hHandle || m_vHandles.empty())
        return nullptr;
    // A handle handed out by this effect points into the handle table.
    const auto uiAddress = reinterpret_cast<std::uintptr_t>(hHandle);
    const auto uiBase = reinterpret_cast<std::uintptr_t>(m_vHandles.data());
    if (uiAddress >= uiBase && uiAddress < uiBase + m_vHandles.size() * sizeof(SHandle))
    {
        if ((uiAddress - uiBase) % sizeof(SHandle) != 0)
            return nullptr;
        return &m_vHandles[(uiAddress - uiBase) / sizeof(SHandle)];
    }
    // Otherwise a name: the same address as before only needs confirming.
    auto itSeen = m_mapHandleByAddress.find(hHandle);
    if (itSeen != m_mapHandleByAddress.end())
    {
        const SHandle& sHandle = m_vHandles[itSeen->second];
        const std::string& strName = sHandle.nTechnique >= 0
                                         ? m_vTechniques[static_cast<std::size_t>(sHandle.nTechnique)].strName
                                         : m_vParameters[static_cast<std::size_t>(sHandle.nParameter)].strName;
        if (std::strcmp(strName.c_str(), hHandle) == 0)
            return &sHandle;
    }
    auto itName = m_mapHandleByName.find(std::string_view(hHandle));
    if (itName == m_mapHandleByName.end())
        return nullptr;
    // Names built in temporary buffers could add addresses without end; the limit bounds the map.
    // Clearing it only costs new look-ups by name.
    if (m_mapHandleByAddress.size() > 4096)
        m_mapHandleByAddress.clear();
    m_mapHandleByAddress[hHandle] = itName->second;
    return &m_vHandles[itName->second];
}

D3DXHANDLE CEffect::GetParameterByName(D3DXHANDLE hParent, const char* pName)
{
    if (hParent || !pName)
        return nullptr;
    // The map also contains techniques, so a hit counts only when the entry refers to a parameter.
    auto it = m_mapHandleByName.find(std::string_view(pName));
    if (it == m_mapHandleByName.end() || m_vHandles[it->second].nParameter < 0)
        return nullptr;
    return HandleOf(it->second);
}

D3DXHANDLE CEffect::GetParameterElement(D3DXHANDLE hParameter, UINT uiElement)
{
    const SHandle* pHandle = Resolve(hParameter);
    if (!pHandle || pHandle->nParameter < 0 || pHandle->nElement >= 0)
        return nullptr;
    const SParameter& sParameter = m_vParameters[static_cast<std::size_t>(pHandle->nParameter)];
    if (uiElement >= sParameter.uiElements)
        return nullptr;
    // Elements follow their array directly in the table. With the array at entry 3, element 1 is
    // entry 3 + 1 + 1 = 5.
    return HandleOf(static_cast<std::size_t>(pHandle - m_vHandles.data()) + 1 + uiElement);
}

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

float* CEffect::NumericTarget(const SHandle* pHandle, std::size_t& uiCapacity, UINT& uiComponents)
{
    // Returns where the floats of a handle start and how many may be written there, or null for
    // techniques, textures and pixel shaders. For a float4 array of 8 at offset 16, the array
    // handle gives offset 16 and capacity 32, while its element 2 gives offset 16 + 2 * 4 = 24 and
    // capacity 4.
    if (!pHandle || pHandle->nParameter < 0)
        return nullptr;
    const SParameter& sParameter = m_vParameters[static_cast<std::size_t>(pHandle->nParameter)];
    if (!sParameter.uiComponents)
        return nullptr;
    uiComponents = sParameter.uiComponents;
    std::size_t uiOffset = sParameter.uiOffset;
    uiCapacity = uiComponents * std::max<UINT>(sParameter.uiElements, 1);
    if (pHandle->nElement >= 0)
    {
        uiOffset += static_cast<std::size_t>(pHandle->nElement) * uiComponents;
        uiCapacity = uiComponents;
    }
    return m_vfValues.data() + uiOffset;
}

void CEffect::Touch(SParameter& sParameter)
{
    // One counter serves the whole effect, so each change gets a number that no program has
    // recorded for that parameter. Code that writes to m_vfValues must call this, or programs that
    // already have the old value will not receive the new one.
    sParameter.uiVersion = ++m_uiVersion;
}

HRESULT CEffect::SetFloat(D3DXHANDLE hParameter, float fValue)
{
    return SetFloatArray(hParameter, &fValue, 1);
}

HRESULT CEffect::SetFloatArray(D3DXHANDLE hParameter, const float* pValues, UINT uiCount)
{
    const SHandle* pHandle = Resolve(hParameter);
    std::size_t uiCapacity = 0;
    UINT uiComponents = 0;
    float* pTarget = NumericTarget(pHandle, uiCapacity, uiComponents);
    if (!pTarget || (!pValues && uiCount))
        return D3DERR_INVALIDCALL;
    // uiCount is in floats, not elements. Values beyond the parameter's capacity are dropped
    // without an error, and floats that are not supplied keep their old values.
    std::copy_n(pValues, std::min<std::size_t>(uiCount, uiCapacity), pTarget);
    Touch(m_vParameters[static_cast<std::size_t>(pHandle->nParameter)]);
    return D3D_OK;
}

HRESULT CEffect::SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector)
{
    return SetVectorArray(hParameter, pVector, 1);
}

HRESULT CEffect::SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVectors, UINT uiCount)
{
    static_assert(sizeof(D3DXVECTOR4) == 4 * sizeof(float));
    return StoreRows(hParameter, reinterpret_cast<const float*>(pVectors), uiCount, 4);
}

HRESULT CEffect::SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix)
{
    return SetMatrixArray(hParameter, pMatrix, 1);
}

HRESULT CEffect::SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrices, UINT uiCount)
{
    static_assert(sizeof(D3DXMATRIX) == 16 * sizeof(float));
    return StoreRows(hParameter, reinterpret_cast<const float*>(pMatrices), uiCount, 16);
}

// Copies rows of 4 or 16 floats into tightly packed parameters. Three vectors stored in a float2
// array use x and y of each and land at floats 0, 2 and 4, the spacing glUniform2fv expects. Rows
// beyond the array are ignored.
HRESULT CEffect::StoreRows(D3DXHANDLE hParameter, const float* pRows, UINT uiCount, UINT uiRowFloats)
{
    const SHandle* pHandle = Resolve(hParameter);
    std::size_t uiCapacity = 0;
    UINT uiComponents = 0;
    float* pTarget = NumericTarget(pHandle, uiCapacity, uiComponents);
    // Vectors go into parameters of up to four floats (cut to their size), matrices into matrices.
    const bool bFits = uiRowFloats == 16 ? uiComponents == 16 : uiComponents <= uiRowFloats;
    // This check must stay ahead of the division below: without a target uiComponents is still 0.
    if (!pTarget || !bFits || (!pRows && uiCount))
        return D3DERR_INVALIDCALL;
    const std::size_t uiRows = std::min<std::size_t>(uiCount, uiCapacity / uiComponents);
    for (std::size_t i = 0; i < uiRows; ++i)
        std::copy_n(pRows + i * uiRowFloats, uiComponents, pTarget + i * uiComponents);
    Touch(m_vParameters[static_cast<std::size_t>(pHandle->nParameter)]);
    return D3D_OK;
}

HRESULT CEffect::SetTexture(D3DXHANDLE hParameter, CGfxTexture* pTexture)
{
    const SHandle* pHandle = Resolve(hParameter);
    if (!pHandle || pHandle->nParameter < 0 || pHandle->nElement >= 0)
        return D3DERR_INVALIDCALL;
    SParameter& sParameter = m_vParameters[static_cast<std::size_t>(pHandle->nParameter)];
    if (sParameter.eType != EType::Texture)
        return D3DERR_INVALIDCALL;
    // Nothing is bound yet. BindSamplers reads the pointer at the next BeginPass or CommitChanges;
    // a null pointer clears the unit.
    sParameter.pTexture = pTexture;
    Touch(sParameter);
    return D3D_OK;
}

HRESULT CEffect::SetPixelShader(D3DXHANDLE hParameter, CGfxPixelShader* pShader)
{
    const SHandle* pHandle = Resolve(hParameter);
    if (!pHandle || pHandle->nParameter < 0 || pHandle->nElement >= 0)
        return D3DERR_INVALIDCALL;
    SParameter& sParameter = m_vParameters[static_cast<std::size_t>(pHandle->nParameter)];
    if (sParameter.eType != EType::PixelShader)
        return D3DERR_INVALIDCALL;
    // Only functions of an effect text can run after an effect's vertex stage.
    if (pShader && (pShader->Kind() != c_nPixelShaderEffectFunction ||
                    !m_pParsed->setPixelFunctions.count(pShader->FunctionName())))
        return D3DERR_INVALIDCALL;
    // Null is accepted and selects the fixed-function texture stages. The program itself is
    // switched by CurrentProgram the next time the effect is applied.
    sParameter.pPixelShader = pShader;
    Touch(sParameter);
    return D3D_OK;
}

HRESULT CEffect::GetFloatArray(D3DXHANDLE hParameter, float* pValues, UINT uiCount) const
{
    std::size_t uiCapacity = 0;
    UINT uiComponents = 0;
    // NumericTarget returns a writable pointer and so is not const; the cast changes nothing, as
    // the values are only read here.
    const float* pSource =
        const_cast<CEffect*>(this)->NumericTarget(Resolve(hParameter), uiCapacity, uiComponents);
    if (!pSource || (!pValues && uiCount))
        return D3DERR_INVALIDCALL;
    std::copy_n(pSource, std::min<std::size_t>(uiCount, uiCapacity), pValues);
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------
// Techniques and passes
// ---------------------------------------------------------------------------------------

HRESULT CEffect::SetTechnique(D3DXHANDLE hTechnique)
{
    const SHandle* pHandle = Resolve(hTechnique);
    // Refused between Begin and End, because the states saved by Begin belong to the technique
    // that was selected then.
    if (!pHandle || pHandle->nTechnique < 0 || m_bBegun)
        return D3DERR_INVALIDCALL;
    m_nTechnique = pHandle->nTechnique;
    return D3D_OK;
}

HRESULT CEffect::Begin(UINT* pPasses, DWORD dwFlags)
{
    // Without its device (gone first) the effect is an empty shell.
    if (m_nTechnique < 0 || m_bBegun || !GetDevice())
        return D3DERR_INVALIDCALL;
    m_bBegun = true;
    m_bSaveState = !(dwFlags & D3DXFX_DONOTSAVESTATE);
    if (pPasses)
        *pPasses = 1;
    // The states the pass will change, to give back at End.
    m_vSavedStates.clear();
    // The loop copies each state and replaces the value by the device's present one. A state
    // listed twice is saved twice with the same old value, so End restores it correctly. The
    // textures and filters set by BindSamplers are not part of this list.
    if (m_bSaveState)
        for (SPassState sState : m_vTechniques[static_cast<std::size_t>(m_nTechnique)].vStates)
        {
            if (sState.bSampler)
                GetDevice()->GetSamplerState(sState.dwStage, static_cast<D3DSAMPLERSTATETYPE>(sState.dwState),
                                             &sState.dwValue);
            else
                GetDevice()->GetRenderState(static_cast<D3DRENDERSTATETYPE>(sState.dwState), &sState.dwValue);
            m_vSavedStates.push_back(sState);
        }
    return D3D_OK;
}

HRESULT CEffect::BeginPass(UINT uiPass)
{
    if (!m_bBegun || m_bInPass || uiPass != 0 || !GetDevice())
        return D3DERR_INVALIDCALL;
    for (const SPassState& sState : m_vTechniques[static_cast<std::size_t>(m_nTechnique)].vStates)
    {
        if (sState.bSampler)
            GetDevice()->SetSamplerState(sState.dwStage, static_cast<D3DSAMPLERSTATETYPE>(sState.dwState),
                                         sState.dwValue);
        else
            GetDevice()->SetRenderState(static_cast<D3DRENDERSTATETYPE>(sState.dwState), sState.dwValue);
    }
    // Forces ApplyProgram to treat the program as new, so the device gets it and the sampler
    // states are set again even if the same program ran in the pass before.
    m_nActiveProgram = -1;
    HRESULT hr = ApplyProgram();
    // On failure m_bInPass stays false. The caller must skip EndPass, and End then gives back the
    // states that were already changed.
    if (FAILED(hr))
        return hr;
    m_bInPass = true;
    return D3D_OK;
}

HRESULT CEffect::CommitChanges()
{
    // Outside a pass the values wait for the next BeginPass.
    if (!m_bInPass)
        return D3D_OK;
    if (!GetDevice())
        return D3DERR_INVALIDCALL;
    // Needed after a setter call inside a pass: setters change only the effect's copy, and draws
    // would go on with the old values. It also switches programs when the PixelShader parameter
    // has changed.
    return ApplyProgram();
}

// Returns the program for the selected technique. It is fixed unless the pass chooses its pixel
// function by parameter; then the function's name picks it, and null picks the fixed pixel stage.
int CEffect::CurrentProgram(std::string& strLog)
{
    STechnique& sTechnique = m_vTechniques[static_cast<std::size_t>(m_nTechnique)];
    if (sTechnique.nPixelParameter < 0)
        return sTechnique.nProgram;
    const CGfxPixelShader* pShader =
        m_vParameters[static_cast<std::size_t>(sTechnique.nPixelParameter)].pPixelShader;
    // The same function as last time needs no look-up (draws change it rarely).
    static const std::string c_strNone;
    const std::string& strFunction = pShader ? pShader->FunctionName() : c_strNone;
    // After a failed link nProgram is negative, so the test fails and the next call tries again,
    // even though the function name is already remembered.
    if (sTechnique.nProgram >= 0 && strFunction == sTechnique.strLastFunction)
        return sTechnique.nProgram;
    // Without a pixel shader the device's texture stages colour the pixels.
    sTechnique.nProgram = ProgramFor(sTechnique.strVertex, strFunction, !pShader, strLog);
    sTechnique.strLastFunction = strFunction;
    return sTechnique.nProgram;
}

HRESULT CEffect::ApplyProgram()
{
    std::string strLog;
    int nProgram = CurrentProgram(strLog);
    if (nProgram < 0)
    {
        std::fprintf(stderr, "%s", strLog.c_str());
        return E_FAIL;
    }
    SProgram& sProgram = *m_vPrograms[static_cast<std::size_t>(nProgram)];
    bool bChanged = nProgram != m_nActiveProgram;
    if (bChanged)
    {
        m_nActiveProgram = nProgram;
        // Tells the device to draw with this program in place of its own fixed-function ones. It
        // remains set after EndPass until End.
        GfxInternal::CDeviceAccess::SetEffectProgram(*GetDevice(), sProgram.uiProgram);
    }
    UploadUniforms(sProgram);
    BindSamplers(sProgram, bChanged);
    return D3D_OK;
}

void CEffect::UploadUniforms(SProgram& sProgram)
{
    bool bBound = false;
    for (SProgram::SUniform& sUniform : sProgram.vUniforms)
    {
        const SParameter& sParameter = m_vParameters[static_cast<std::size_t>(sUniform.nParameter)];
        // Each program compares with its own record. If a value at version 7 was uploaded to one
        // program, another that last saw version 3 still uploads it when it is applied next.
        if (sUniform.uiVersion == sParameter.uiVersion)
            continue;
        if (!bBound)
        {
            // The program is made current only when something has to be uploaded, and through the
            // device, so that the device's record of the program in use stays right.
            GfxInternal::CDeviceAccess::UseProgram(*GetDevice(), sProgram.uiProgram);
            bBound = true;
        }
        sUniform.uiVersion = sParameter.uiVersion;
        const float* pValues = m_vfValues.data() + sParameter.uiOffset;
        const GLsizei nCount = static_cast<GLsizei>(std::max<UINT>(sParameter.uiElements, 1));
        switch (sParameter.eType)
        {
        case EType::Float: glUniform1fv(sUniform.nLocation, nCount, pValues); break;
        case EType::Float2: glUniform2fv(sUniform.nLocation, nCount, pValues); break;
        case EType::Float3: glUniform3fv(sUniform.nLocation, nCount, pValues); break;
        case EType::Float4: glUniform4fv(sUniform.nLocation, nCount, pValues); break;
        // The matrices are row-major for row vectors. Passing them untransposed makes GL read rows
        // as columns, so "M * v" in the shader gives the same result as v * M on the CPU.
        case EType::Float4x4: glUniformMatrix4fv(sUniform.nLocation, nCount, GL_FALSE, pValues); break;
        // ProgramFor puts no uniform of these types in the list; the cases only complete the
        // switch.
        case EType::Texture:
        case EType::PixelShader: break;
        }
    }
}

// Textures are set on each call, because a parameter may have changed since the last draw. Filters
// and address modes depend only on the declaration, so they are set only when the program changes.
void CEffect::BindSamplers(const SProgram& sProgram, bool bStates)
{
    for (const SProgram::SSamplerUse& sUse : sProgram.vSamplers)
    {
        const SParsed::SSampler& sSampler = m_pParsed->vSamplers[static_cast<std::size_t>(sUse.nSampler)];
        GetDevice()->SetTexture(sSampler.dwUnit, m_vParameters[static_cast<std::size_t>(sSampler.nParameter)].pTexture);
        if (!bStates)
            continue;
        GetDevice()->SetSamplerState(sSampler.dwUnit, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        GetDevice()->SetSamplerState(sSampler.dwUnit, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        GetDevice()->SetSamplerState(sSampler.dwUnit, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        if (sSampler.dwAddress)
        {
            GetDevice()->SetSamplerState(sSampler.dwUnit, D3DSAMP_ADDRESSU, sSampler.dwAddress);
            GetDevice()->SetSamplerState(sSampler.dwUnit, D3DSAMP_ADDRESSV, sSampler.dwAddress);
        }
    }
}

HRESULT CEffect::EndPass()
{
    if (!m_bInPass)
        return D3DERR_INVALIDCALL;
    // Restores nothing. The states and the program stay in place until End, so another BeginPass
    // may follow.
    m_bInPass = false;
    return D3D_OK;
}

HRESULT CEffect::End()
{
    if (!m_bBegun || m_bInPass)
        return D3DERR_INVALIDCALL;
    // Cleared before the device is checked, so that an effect whose device has gone does not
    // remain begun.
    m_bBegun = false;
    if (!GetDevice())
        return D3DERR_INVALIDCALL;
    // Empty when Begin was told not to save; the states of the pass then stay on the device.
    for (const SPassState& sState : m_vSavedStates)
    {
        if (sState.bSampler)
            GetDevice()->SetSamplerState(sState.dwStage, static_cast<D3DSAMPLERSTATETYPE>(sState.dwState),
                                         sState.dwValue);
        else
            GetDevice()->SetRenderState(static_cast<D3DRENDERSTATETYPE>(sState.dwState), sState.dwValue);
    }
    m_vSavedStates.clear();
    m_nActiveProgram = -1;
    // Zero hands the following draws back to the fixed-function pipeline.
    GfxInternal::CDeviceAccess::SetEffectProgram(*GetDevice(), 0);
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------
// Stand-alone pixel functions
// ---------------------------------------------------------------------------------------

HRESULT D3DXCompileShader(const char* pSrcData, UINT uiSrcDataLen, const void* pDefines, const void* pInclude,
                          const char* pFunctionName, const char* pProfile, DWORD dwFlags, CGfxCodeBuffer** ppShader,
                          CGfxCodeBuffer** ppErrorMsgs, void** ppConstantTable)
{
    (void)dwFlags;
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (!pSrcData || !pFunctionName || !pProfile || !ppShader || pDefines || pInclude)
        return D3DERR_INVALIDCALL;

    std::string strLog;
    auto Fail = [&](const std::string& strMessage) {
        if (ppErrorMsgs)
            *ppErrorMsgs = CGfxCodeBuffer::ForText(strLog + strMessage);
        return E_FAIL;
    };
    // Only the prefix is examined: "ps_2_0" passes and "vs_1_1" is refused. The version has no
    // influence on the GLSL that is compiled.
    if (std::strncmp(pProfile, "ps_", 3) != 0)
        return Fail(std::string("unsupported profile '") + pProfile + "'\n");

    // The text is parsed with a scratch effect; only the pixel stage is compiled.
    CEffect cScratch(nullptr);
    if (!cScratch.m_pParsed->Parse(EffectSource(pSrcData, uiSrcDataLen), cScratch, strLog))
        return Fail("");
    if (!cScratch.m_pParsed->setPixelFunctions.count(pFunctionName))
        return Fail(std::string("no pixel function 'vec4 ") + pFunctionName + "()' in the effect\n");
    std::string strFunction = pFunctionName;
    GLuint uiShader = cScratch.m_pParsed->Shader("pixel " + strFunction, GL_FRAGMENT_SHADER,
                                                 cScratch.m_pParsed->PixelSource(strFunction), strLog);
    // The compiled stage served only to find errors and is deleted at once, whether or not it
    // compiled. The buffer returned below is made from the function's name; an effect compiles its
    // own copy when it links.
    cScratch.FreeGl();
    if (!uiShader)
        return Fail("");
    *ppShader = CGfxCodeBuffer::ForEffectFunction(strFunction);
    return D3D_OK;
}
