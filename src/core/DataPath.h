#pragma once
// Paths of data files below the environment's data directory.

#include <string>

// Joins the data directory and a file name with exactly one '/': the name's leading
// slashes and the directory's trailing ones are dropped; an empty directory means ".".
std::string JoinPath(const std::string& strDirectory, const std::string& strName);

// JoinPath(CForestConfig::DataDir( ), strName).
std::string DataFilePath(const std::string& strName);
