#pragma once
// Writes tree model files: WriteTreeModel turns an STreeModel into the bytes that
// ReadTreeModel reads back to the same values; CTreeFileWriter emits single items for
// tools and tests that need a file of a particular shape.

#include "treert/TreeModel.h"

#include <cstdint>
#include <string>
#include <vector>

std::vector<unsigned char> WriteTreeModel(const STreeModel& rModel);

class CTreeFileWriter
{
public:
    CTreeFileWriter& Token(int nToken) { return Int(nToken); }
    CTreeFileWriter& Int(int nValue);
    CTreeFileWriter& Float(float fValue);
    CTreeFileWriter& Byte(std::uint8_t ucValue);
    CTreeFileWriter& Vec3(const CVec3& v);
    CTreeFileWriter& String(const std::string& str);
    CTreeFileWriter& Int8(int nValue);
    // Token then value.
    CTreeFileWriter& Item(int nToken, int nValue) { return Token(nToken).Int(nValue); }
    CTreeFileWriter& Item(int nToken, float fValue) { return Token(nToken).Float(fValue); }
    CTreeFileWriter& Item(int nToken, bool bValue) { return Token(nToken).Byte(bValue ? 1 : 0); }
    CTreeFileWriter& Item(int nToken, const CVec3& v) { return Token(nToken).Vec3(v); }
    CTreeFileWriter& Item(int nToken, const std::string& str) { return Token(nToken).String(str); }
    // The header: begin token and magic text.
    CTreeFileWriter& Header();

    const std::vector<unsigned char>& Bytes() const { return m_vBytes; }
    std::vector<unsigned char> Take() { return std::move(m_vBytes); }

private:
    std::vector<unsigned char> m_vBytes;
};
