/*
 * Joins paths as plain text, reading the data directory from CForestConfig at each call.
 */
#include "core/DataPath.h"

#include "core/ForestConfig.h"

std::string JoinPath(const std::string& strDirectory, const std::string& strName)
{
    std::string strDir = strDirectory.empty() ? std::string(".") : strDirectory;
    while (strDir.size() > 1 && strDir.back() == '/')
        strDir.pop_back();
    size_t uiStart = 0;
    while (uiStart < strName.size() && strName[uiStart] == '/')
        ++uiStart;
    // The root already ends in the separator: "/" and "a" give "/a", where the general case would
    // give "//a".
    if (strDir == "/")
        return "/" + strName.substr(uiStart);
    return strDir + "/" + strName.substr(uiStart);
}

std::string DataFilePath(const std::string& strName)
{
    return JoinPath(CForestConfig::DataDir(), strName);
}
