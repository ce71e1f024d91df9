/*
 * Reads and writes the text mesh format that begins with "KELA", and derives from it what drawing
 * needs. ReadMeshModelFile takes the whole file into memory and hands the bytes to ReadMeshModel,
 * which walks them once with a CTokenReader: header, vertices, then groups. Any breach of the
 * format is thrown as SMalformed and turned into an outcome before it leaves ReadMeshModel, so
 * callers see result codes and no half-filled data. WriteMeshModel emits the same fields in the
 * same order, and the two must be changed together. MeshModelKind and JoinMeshStrips work on data
 * already read.
 */
#include "render/MeshModelFile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
// Four bare characters without a terminating NUL, so sizeof gives exactly the bytes to compare.
constexpr char c_szMagic[4] = {'K', 'E', 'L', 'A'};

// Thrown inside the reader only; carries the text the caller shows.
struct SMalformed
{
    std::string m_strText;
};

// Whitespace-separated tokens over a byte range; never looks outside it.
class CTokenReader
{
public:
    // The range starts after the magic. The start is kept only so that Fail can report a position;
    // the bytes must outlive the reader because tokens are views into them.
    CTokenReader(const unsigned char* pBegin, const unsigned char* pEnd) : m_pPos(pBegin), m_pBegin(pBegin), m_pEnd(pEnd) {}

    // Tokens the rest of the bytes can hold at most: each needs a character and a separator.
    std::size_t TokensLeft() const { return (static_cast<std::size_t>(m_pEnd - m_pPos) + 1) / 2; }

    // Accepts a token only if the whole of it is one finite number: "1.5x" fails on the leftover,
    // 1e99 on the range of a float, and "inf" or "nan", which from_chars does parse, on the
    // isfinite test.
    float Float(const char* szWhat)
    {
        const std::string_view sv = Token(szWhat);
        std::string_view svDigits = sv;
        // from_chars does not take a leading plus, so it is dropped first; the error text still
        // shows the token as it stood in the file.
        if (!svDigits.empty() && svDigits.front() == '+')
            svDigits.remove_prefix(1);
        float f = 0.0f;
        const auto [pEnd, ec] = std::from_chars(svDigits.data(), svDigits.data() + svDigits.size(), f);
        if (ec != std::errc() || pEnd != svDigits.data() + svDigits.size() || !std::isfinite(f))
            Fail(std::string(szWhat) + ": '" + Shown(sv) + "' is not a finite number");
        return f;
    }

    // Reads into long long so that values too large for an int can still be named in the messages
    // of Int, Count and ReadGroup.
    long long Integer(const char* szWhat)
    {
        const std::string_view sv = Token(szWhat);
        std::string_view svDigits = sv;
        if (!svDigits.empty() && svDigits.front() == '+')
            svDigits.remove_prefix(1);
        long long n = 0;
        const auto [pEnd, ec] = std::from_chars(svDigits.data(), svDigits.data() + svDigits.size(), n);
        if (ec != std::errc() || pEnd != svDigits.data() + svDigits.size())
            Fail(std::string(szWhat) + ": '" + Shown(sv) + "' is not an integer");
        return n;
    }

    // An integer field of the file's int type.
    int Int(const char* szWhat)
    {
        // 3000000000 parses as a long long but is refused here rather than being wrapped by the
        // cast.
        const long long n = Integer(szWhat);
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            Fail(std::string(szWhat) + " " + std::to_string(n) + " does not fit an int");
        return static_cast<int>(n);
    }

    // A count that must fit what is left: at least uiTokensEach tokens per item.
    std::size_t Count(const char* szWhat, std::size_t uiTokensEach, std::size_t uiLimit)
    {
        const long long n = Integer(szWhat);
        if (n < 0)
            Fail(std::string(szWhat) + " " + std::to_string(n) + " is negative");
        const std::size_t uiCount = static_cast<std::size_t>(n);
        if (uiCount > uiLimit)
            Fail(std::string(szWhat) + " " + std::to_string(uiCount) + " is above the limit of " +
                 std::to_string(uiLimit));
        // Dividing the tokens left, instead of multiplying the count, cannot overflow.
        if (uiCount > TokensLeft() / uiTokensEach)
            Fail(std::string(szWhat) + " " + std::to_string(uiCount) + " is more than the rest of the file holds");
        return uiCount;
    }

    // After a length: one separator character, then exactly uiLength bytes.
    std::string Chars(std::size_t uiLength, const char* szWhat)
    {
        if (m_pPos == m_pEnd)
            Fail(std::string(szWhat) + ": the file ends before it");
        // Token stops on the character that ended the length, so this steps over that one
        // separator. The end test above has to come first.
        ++m_pPos;
        if (static_cast<std::size_t>(m_pEnd - m_pPos) < uiLength)
            Fail(std::string(szWhat) + ": the file ends inside it");
        std::string str(reinterpret_cast<const char*>(m_pPos), uiLength);
        // Load passes the path on as a C string, which a NUL inside the name would cut short.
        if (str.find('\0') != std::string::npos)
            Fail(std::string(szWhat) + " holds a NUL byte");
        m_pPos += uiLength;
        return str;
    }

    [[noreturn]] void Fail(const std::string& strText) const
    {
        // The 4 stands for the magic, which lies before m_pBegin, so the offset counts from the
        // start of the file. It tells where reading had got to; a bad token ends just before it.
        throw SMalformed{strText + " (at byte " + std::to_string(4 + (m_pPos - m_pBegin)) + ")"};
    }

private:
    // Returns the next token as a non-empty view, or fails at the end of the bytes. The position
    // moves past the token before its value is checked. The bytes are unsigned, as isspace
    // requires for values above 127.
    std::string_view Token(const char* szWhat)
    {
        while (m_pPos != m_pEnd && std::isspace(*m_pPos))
            ++m_pPos;
        if (m_pPos == m_pEnd)
            Fail(std::string(szWhat) + ": the file ends before it");
        const unsigned char* pStart = m_pPos;
        while (m_pPos != m_pEnd && !std::isspace(*m_pPos))
            ++m_pPos;
        return {reinterpret_cast<const char*>(pStart), static_cast<std::size_t>(m_pPos - pStart)};
    }

    // At most 32 characters of a bad token, non-printing bytes as '?'.
    static std::string Shown(std::string_view sv)
    {
        std::string str(sv.substr(0, 32));
        for (char& c : str)
            if (!std::isprint(static_cast<unsigned char>(c)))
                c = '?';
        return str;
    }

    const unsigned char* m_pPos;
    const unsigned char* m_pBegin;
    const unsigned char* m_pEnd;
};

void ReadFloats(CTokenReader& rReader, float* pValues, int nCount, const char* szWhat)
{
    for (int i = 0; i < nCount; ++i)
        pValues[i] = rReader.Float(szWhat);
}

// Reads one group in file order: material, textures, strips. The vertex count must already be
// known, as each index is checked against it.
void ReadGroup(CTokenReader& rReader, std::size_t uiVertexCount, SMeshFileGroup& rGroup)
{
    SMeshFileMaterial& rMaterial = rGroup.m_sMaterial;
    ReadFloats(rReader, rMaterial.m_afAmbient, 3, "material ambient");
    ReadFloats(rReader, rMaterial.m_afDiffuse, 3, "material diffuse");
    ReadFloats(rReader, rMaterial.m_afSpecular, 3, "material specular");
    ReadFloats(rReader, rMaterial.m_afEmissive, 3, "material emissive");
    rMaterial.m_fPower = rReader.Float("material power");
    rMaterial.m_fAlpha = rReader.Float("material alpha");

    // A texture: coordinate set, type, name length and at least one name character.
    const std::size_t uiTextures = rReader.Count("texture count", 4, std::numeric_limits<int>::max());
    rGroup.m_vTextures.resize(uiTextures);
    for (SMeshFileTexture& rTexture : rGroup.m_vTextures)
    {
        rTexture.m_nCoordSet = rReader.Int("texture coordinate set");
        rTexture.m_nType = rReader.Int("texture type");
        // Read as an int and compared as a long long, so a negative length is caught before it is
        // cast to an unsigned size.
        const long long nLength = rReader.Int("texture name length");
        if (nLength < 1 || nLength > static_cast<long long>(c_nMaxMeshTextureName))
            rReader.Fail("texture name length " + std::to_string(nLength) + " is outside 1.." +
                         std::to_string(c_nMaxMeshTextureName));
        rTexture.m_strName = rReader.Chars(static_cast<std::size_t>(nLength), "texture name");
    }

    // A strip holds at least one index and its -1.
    const std::size_t uiStrips = rReader.Count("strip count", 2, std::numeric_limits<int>::max());
    // The file gives the number of strips but not of indices, so the loop counts terminators. "0 1
    // 2 -1 2 1 3 -1" with a strip count of 2 stores all eight numbers. A missing -1 cannot loop
    // forever, since each round consumes a token and Token fails at the end.
    std::size_t uiEnded = 0, uiInStrip = 0;
    while (uiEnded < uiStrips)
    {
        const long long nIndex = rReader.Integer("strip index");
        if (nIndex == -1)
        {
            if (uiInStrip == 0)
                rReader.Fail("empty strip");
            ++uiEnded;
            uiInStrip = 0;
        }
        else if (nIndex < -1 || static_cast<unsigned long long>(nIndex) >= uiVertexCount)
            rReader.Fail("strip index " + std::to_string(nIndex) + " is outside 0.." +
                         std::to_string(static_cast<long long>(uiVertexCount) - 1));
        else
            ++uiInStrip;
        // The -1 is stored as well; JoinMeshStrips and WriteMeshModel find the strip ends by it.
        rGroup.m_vIndices.push_back(static_cast<int>(nIndex));
    }
}

// Writes the shortest text that reads back as the same float, so values survive writing and
// reading unchanged. The blank that follows separates it from the next token.
void AppendFloat(std::string& rOut, float f)
{
    char ac[32];
    const auto [pEnd, ec] = std::to_chars(ac, ac + sizeof(ac), f);
    rOut.append(ac, ec == std::errc() ? pEnd : ac);
    rOut += ' ';
}

void AppendFloats(std::string& rOut, const float* pValues, int nCount)
{
    for (int i = 0; i < nCount; ++i)
        AppendFloat(rOut, pValues[i]);
}
} // namespace

SMeshReadOutcome ReadMeshModel(const unsigned char* pBytes, std::size_t uiSize, SMeshFileData& rData)
{
    // Cleared first, so a caller who reuses rData gets no remains of an earlier mesh, even when
    // the magic is missing.
    rData = SMeshFileData();
    // The size is tested before the bytes are touched, which also covers an empty file, where the
    // pointer may be null.
    if (uiSize < sizeof(c_szMagic) || std::memcmp(pBytes, c_szMagic, sizeof(c_szMagic)) != 0)
        return {EMeshReadResult::NoMagic, "the file does not start with \"KELA\""};
    CTokenReader cReader(pBytes + sizeof(c_szMagic), pBytes + uiSize);
    try
    {
        rData.m_fUnused = cReader.Float("header value");
        ReadFloats(cReader, rData.m_afBoxMin, 3, "bounding box minimum");
        ReadFloats(cReader, rData.m_afBoxMax, 3, "bounding box maximum");

        // A vertex: 12 floats, a count and at least one triple.
        const std::size_t uiVertices = cReader.Count("vertex count", 16, c_nMaxMeshVertices);
        rData.m_vVertices.resize(uiVertices);
        for (SMeshFileVertex& rVertex : rData.m_vVertices)
        {
            ReadFloats(cReader, rVertex.m_afPosition, 3, "vertex position");
            ReadFloats(cReader, rVertex.m_afNormal, 3, "vertex normal");
            ReadFloats(cReader, rVertex.m_afBinormal, 3, "vertex binormal");
            ReadFloats(cReader, rVertex.m_afTangent, 3, "vertex tangent");
            const std::size_t uiTriples = cReader.Count("texture coordinate count", 3, std::numeric_limits<int>::max());
            // Vertex building takes the first triple without a test, so a vertex with none is
            // refused here.
            if (uiTriples == 0)
                cReader.Fail("a vertex without texture coordinates");
            rVertex.m_vTexCoords.resize(uiTriples);
            for (std::array<float, 3>& rTriple : rVertex.m_vTexCoords)
                ReadFloats(cReader, rTriple.data(), 3, "texture coordinate");
        }

        // A group: 14 material floats, a texture count and a strip count.
        const std::size_t uiGroups = cReader.Count("group count", 16, std::numeric_limits<int>::max());
        rData.m_vGroups.resize(uiGroups);
        for (SMeshFileGroup& rGroup : rData.m_vGroups)
            ReadGroup(cReader, uiVertices, rGroup);
    }
    catch (const SMalformed& e)
    {
        // Drops the vertices and groups read before the fault.
        rData = SMeshFileData();
        return {EMeshReadResult::Malformed, e.m_strText};
    }
    return {EMeshReadResult::Loaded, {}};
}

// Reports failures to open or to read as NotOpened; all other outcomes come from ReadMeshModel.
SMeshReadOutcome ReadMeshModelFile(const std::string& strPath, SMeshFileData& rData)
{
    rData = SMeshFileData();
    // The deleter closes the file on each return path. Binary mode keeps the bytes unaltered, on
    // which name lengths and error offsets depend.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(strPath.c_str(), "rb"), &std::fclose);
    if (!pFile)
        return {EMeshReadResult::NotOpened, std::strerror(errno)};
    std::vector<unsigned char> vBytes;
    unsigned char acChunk[65536];
    for (;;)
    {
        const std::size_t uiRead = std::fread(acChunk, 1, sizeof(acChunk), pFile.get());
        vBytes.insert(vBytes.end(), acChunk, acChunk + uiRead);
        // A short read means end of file or an error, told apart by ferror below. A file of
        // exactly 65536 bytes takes a second round, which reads 0.
        if (uiRead < sizeof(acChunk))
            break;
    }
    if (std::ferror(pFile.get()))
        return {EMeshReadResult::NotOpened, "the file cannot be read"};
    return ReadMeshModel(vBytes.data(), vBytes.size(), rData);
}

// Must follow the reader's field order. Line breaks are mere layout to it, except around a texture
// name: exactly one separator may stand between the length and the name.
std::string WriteMeshModel(const SMeshFileData& rData)
{
    std::string strOut(c_szMagic, sizeof(c_szMagic));
    strOut += '\n';
    AppendFloat(strOut, rData.m_fUnused);
    AppendFloats(strOut, rData.m_afBoxMin, 3);
    AppendFloats(strOut, rData.m_afBoxMax, 3);
    strOut += '\n' + std::to_string(rData.m_vVertices.size()) + '\n';
    for (const SMeshFileVertex& rVertex : rData.m_vVertices)
    {
        AppendFloats(strOut, rVertex.m_afPosition, 3);
        AppendFloats(strOut, rVertex.m_afNormal, 3);
        AppendFloats(strOut, rVertex.m_afBinormal, 3);
        AppendFloats(strOut, rVertex.m_afTangent, 3);
        strOut += std::to_string(rVertex.m_vTexCoords.size()) + ' ';
        for (const std::array<float, 3>& rTriple : rVertex.m_vTexCoords)
            AppendFloats(strOut, rTriple.data(), 3);
        strOut += '\n';
    }
    strOut += std::to_string(rData.m_vGroups.size()) + '\n';
    for (const SMeshFileGroup& rGroup : rData.m_vGroups)
    {
        const SMeshFileMaterial& rMaterial = rGroup.m_sMaterial;
        AppendFloats(strOut, rMaterial.m_afAmbient, 3);
        AppendFloats(strOut, rMaterial.m_afDiffuse, 3);
        AppendFloats(strOut, rMaterial.m_afSpecular, 3);
        AppendFloats(strOut, rMaterial.m_afEmissive, 3);
        AppendFloat(strOut, rMaterial.m_fPower);
        AppendFloat(strOut, rMaterial.m_fAlpha);
        strOut += '\n' + std::to_string(rGroup.m_vTextures.size()) + '\n';
        for (const SMeshFileTexture& rTexture : rGroup.m_vTextures)
            strOut += std::to_string(rTexture.m_nCoordSet) + ' ' + std::to_string(rTexture.m_nType) + ' ' +
                      std::to_string(rTexture.m_strName.size()) + ' ' + rTexture.m_strName + '\n';
        // The strip count is not stored but recounted from the -1 entries, so m_vIndices has to
        // end with -1 for the last strip to be included.
        std::size_t uiStrips = 0;
        for (int n : rGroup.m_vIndices)
            uiStrips += n == -1 ? 1 : 0;
        strOut += std::to_string(uiStrips) + '\n';
        for (int n : rGroup.m_vIndices)
            strOut += std::to_string(n) + (n == -1 ? '\n' : ' ');
    }
    return strOut;
}

bool WriteMeshModelFile(const std::string& strPath, const SMeshFileData& rData)
{
    const std::string strText = WriteMeshModel(rData);
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile)
        return false;
    const bool bWritten = std::fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail to reach the disk only then.
    return (std::fclose(pFile) == 0) && bWritten;
}

// The numbers match CMeshModel::EKind. The first texture that marks a special kind decides, and
// later ones are not looked at.
int MeshModelKind(const SMeshFileData& rData)
{
    if (rData.m_vGroups.empty())
        return 1;
    // Only the first group is drawn, so its textures decide; the kinds above 1 need its second
    // texture (the normal or sphere map).
    const std::vector<SMeshFileTexture>& vTextures = rData.m_vGroups[0].m_vTextures;
    int nKind = 1;
    for (const SMeshFileTexture& rTexture : vTextures)
    {
        if (rTexture.m_nType == 1)
            nKind = 2;
        // Tested after the type, so a texture that is both a normal map and sphere-mapped gives 4.
        if (rTexture.m_nCoordSet == -1)
            nKind = 4;
        if (nKind != 1)
            break;
    }
    return vTextures.size() < 2 ? 1 : nKind;
}

// Makes one strip of several by inserting triangles without area. 0 1 2 -1 3 4 5 -1 becomes 0 1 2
// 2 3 3 3 4 5: after the 2 and the 3 the size is 5, so a second 3 is added and the next strip
// starts at position 6. A first strip of four indices gives size 6 at once and needs no extra.
// Winding alternates along a strip, so an odd start would turn the next strip's faces round.
std::vector<std::uint16_t> JoinMeshStrips(const std::vector<int>& vIndices)
{
    std::vector<std::uint16_t> vOut;
    vOut.reserve(vIndices.size() + vIndices.size() / 2);
    std::size_t uiStart = 0;
    while (uiStart < vIndices.size())
    {
        std::size_t uiEnd = uiStart;
        // Any negative value ends a strip, and so does the end of the list; a last strip without
        // -1 is still taken.
        while (uiEnd < vIndices.size() && vIndices[uiEnd] >= 0)
            ++uiEnd;
        if (uiEnd > uiStart)
        {
            const auto usFirst = static_cast<std::uint16_t>(vIndices[uiStart]);
            if (!vOut.empty())
            {
                // Degenerate join: repeat the last index and the next first one, and once more
                // when needed so the next strip starts on an even triangle.
                vOut.push_back(vOut.back());
                vOut.push_back(usFirst);
                if (vOut.size() % 2 != 0)
                    vOut.push_back(usFirst);
            }
            for (std::size_t i = uiStart; i < uiEnd; ++i)
                vOut.push_back(static_cast<std::uint16_t>(vIndices[i]));
        }
        // Steps over the terminator. Empty runs add nothing to the output, so no join is made for
        // them.
        uiStart = uiEnd + 1;
    }
    return vOut;
}
