// Stands in for the demo in the launcher's tests: records the arguments it was given, one
// length-prefixed record each ("<length>:<bytes>\n"), into the file named by
// STARTPAD_FAKE_DEMO_RECORD, written whole and then renamed so readers never see half.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* szRecord = std::getenv("STARTPAD_FAKE_DEMO_RECORD");
    if (!szRecord || !*szRecord)
        return 2;
    const std::string strPartial = std::string(szRecord) + ".partial";
    FILE* pFile = std::fopen(strPartial.c_str(), "wb");
    if (!pFile)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fprintf(pFile, "%zu:%s\n", std::strlen(argv[i]), argv[i]);
    std::fclose(pFile);
    return std::rename(strPartial.c_str(), szRecord) == 0 ? 0 : 4;
}
