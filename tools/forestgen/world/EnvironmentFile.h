#pragma once
// Writes environment files: one key a line, a comment line before each group.

#include <initializer_list>
#include <string>

namespace forestgen::world
{

class CEnvironmentText
{
public:
    // The file must not start with a comment (the parser reads its first token as a key),
    // so the first line is always the data directory.
    explicit CEnvironmentText(const std::string& strDataDir);

    void Comment(const std::string& strText);
    void Blank();
    void Key(const std::string& strKey, const std::string& strValue);
    void Key(const std::string& strKey, std::initializer_list<double> lValues);
    void Key(const std::string& strKey, const std::string& strValue, std::initializer_list<double> lValues);
    void Key(const std::string& strKey, const std::string& strValue, const std::string& strSecond);
    void Begin(const std::string& strSection);
    void End(const std::string& strSection);

    const std::string& Text() const { return m_strText; }

private:
    void Line(const std::string& strKey, const std::string& strValues, int nTokens);

    std::string m_strText;
    bool m_bInSection = false;
};

// A number as the file shows it: shortest form that reads back to the same float.
std::string FormatNumber(double fValue);

} // namespace forestgen::world
