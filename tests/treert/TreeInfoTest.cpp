// treeinfo as a user runs it: JSON of a written model, stable across runs, and errors.

#include "ReferenceTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Result of one treeinfo run: the captured standard output and the exit code, which is -1 when the
// program could not be started or did not end normally.
struct SRun
{
    std::string m_strOut;
    int m_nExit;
};

// Runs treeinfo with an argument vector (no shell: paths may hold spaces); standard output
// is kept, standard error too when asked.
SRun RunTreeinfo(const std::vector<std::string>& vArgs, std::string* pStderr = nullptr)
{
    SRun r { "", -1 };
    // The build passes the directory of the programs in as a macro, so the test runs the treeinfo
    // built with it and does not search the PATH.
    const std::string strProgram = std::string(LUMERIA_BIN_DIR) + "/treeinfo";
    // The argument vector wants non-const pointers. They point into strProgram and vArgs, which
    // both outlive the spawn call.
    std::vector<char*> vArgv { const_cast<char*>(strProgram.c_str()) };
    for (const std::string& str : vArgs)
        vArgv.push_back(const_cast<char*>(str.c_str()));
    // The argument list has to end with a null pointer.
    vArgv.push_back(nullptr);
    int anOut[2], anErr[2];
    if (pipe(anOut) != 0)
        return r;
    if (pipe(anErr) != 0)
    {
        // The first pipe is already open when the second one fails, so its two ends are closed
        // before returning.
        close(anOut[0]), close(anOut[1]);
        return r;
    }
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    // In the child the write ends become descriptors 1 and 2; the read ends, which belong to the
    // parent, are closed there.
    posix_spawn_file_actions_adddup2(&sActions, anOut[1], 1);
    posix_spawn_file_actions_adddup2(&sActions, anErr[1], 2);
    posix_spawn_file_actions_addclose(&sActions, anOut[0]);
    posix_spawn_file_actions_addclose(&sActions, anErr[0]);
    pid_t nPid = -1;
    // Returns 0 or an error number. On failure the loop below still ends, since no writer is left
    // and both pipes report their end at once.
    int nSpawn = posix_spawn(&nPid, strProgram.c_str(), &sActions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&sActions);
    // The parent must give up its own copies of the write ends. While one is open, read would
    // never report the end of the output and the loop would not finish.
    close(anOut[1]);
    close(anErr[1]);
    // Both pipes are drained together so that neither fills while the other is read.
    std::string strErr;
    pollfd asFds[2] = { { anOut[0], POLLIN, 0 }, { anErr[0], POLLIN, 0 } };
    std::string* apText[2] = { &r.m_strOut, &strErr };
    int nOpen = 2;
    // Waits without a timeout until both pipes have ended; a failing poll ends the loop as well.
    while (nOpen > 0 && poll(asFds, 2, -1) > 0)
        for (int k = 0; k < 2; ++k)
        {
            // A closed pipe has its descriptor set to -1, which poll ignores, so it is passed over
            // here.
            if (asFds[k].fd < 0 || asFds[k].revents == 0)
                continue;
            char sz[4096];
            ssize_t n = read(asFds[k].fd, sz, sizeof sz);
            // A return of 0 is the end of the stream and a negative one an error; both close the
            // pipe and lower the number still open.
            if (n > 0)
                apText[k]->append(sz, static_cast<std::size_t>(n));
            else
            {
                close(asFds[k].fd);
                asFds[k].fd = -1;
                --nOpen;
            }
        }
    int nStatus = 0;
    // The child is waited for after its output has been drained. Waiting first could hang, with
    // the child blocked on a full pipe. An end by signal is reported as -1.
    if (nSpawn == 0 && waitpid(nPid, &nStatus, 0) == nPid)
        r.m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    if (pStderr != nullptr)
        *pStderr = strErr;
    return r;
}

// Writes the model in its file form to the test's temporary directory and returns the path.
// Deleting the file is left to the caller.
std::string WriteModel(const STreeModel& m, const char* szName)
{
    std::string strPath = testing::TempDir() + szName;
    auto v = ModelBytes(m);
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    return strPath;
}
}

// Looks for fragments of the output instead of comparing it whole, because the vertex counts and
// box come from growth and are not fixed here.
TEST(TreeInfoTest, PrintsTheGrownTreeAsJson)
{
    std::string strPath = WriteModel(MakeBroadleaf(), "treeinfo_broadleaf.vrd");
    SRun a = RunTreeinfo({ strPath });
    ASSERT_EQ(a.m_nExit, 0) << a.m_strOut;
    // No seed was given, so 4242 is the one stored in the model. The value 1.20000005 is the float
    // nearest to 1.2 printed with nine digits, enough to read back the same float. The last
    // fragment includes the closing brace and line feed.
    for (const char* sz : { "{\"seed\": 4242, \"size\": ", "\"bbox\": [", "\"billboard_width\": ", "\"branches\": {\"lods\": 6, \"vertices\": ",
                            "\"fronds\": {\"lods\": 0, \"vertices\": 0, \"triangles\": []}", "\"leaves\": {\"lods\": 4, \"leaves\": [",
                            "\"collision\": [{\"type\": \"capsule\", \"position\": [0, 0, 0], \"dimensions\": [1.20000005, 12, 0]}]",
                            "\"textures\": {\"bark\": \"bark.png\", \"leaves\": [\"oak_leaf_a.png\", \"oak_leaf_b.png\"], \"fronds\": [], "
                            "\"composite\": \"broadleaf_composite.png\", \"self_shadow\": \"broadleaf_shadow.png\"}",
                            "\"user_text\": [\"broadleaf reference tree\"]}\n" })
        EXPECT_NE(a.m_strOut.find(sz), std::string::npos) << sz << "\n" << a.m_strOut;
    // The same file gives the same output in another process; another seed another tree.
    EXPECT_EQ(RunTreeinfo({ strPath }).m_strOut, a.m_strOut);
    SRun b = RunTreeinfo({ strPath, "--seed", "77" });
    // A search from the back limited to position 0 is a test for a prefix.
    EXPECT_EQ(b.m_strOut.rfind("{\"seed\": 77,", 0), 0u);
    EXPECT_NE(b.m_strOut, a.m_strOut);
    EXPECT_NE(a.m_strOut.find("\"billboards\": {\"images\": 2, \"horizontal\": false, \"all_around\": false}"), std::string::npos);

    // At the far end only the billboard remains; nearest, the first levels alone.
    SRun cFar = RunTreeinfo({ strPath, "--lod", "0" });
    // The index -1 and the null entries stand for parts that are not drawn. The selection object
    // comes last, as the two closing braces and the line feed show.
    EXPECT_NE(cFar.m_strOut.find("\"selection\": {\"lod\": 0, \"branches\": {\"index\": -1, \"alpha\": 255}, \"fronds\": "
                                 "{\"index\": -1, \"alpha\": 255}, \"leaves\": [null, null], \"billboards\": [{\"alpha\": 84}, null], "
                                 "\"horizontal\": null}}\n"),
              std::string::npos)
        << cFar.m_strOut;
    SRun cNear = RunTreeinfo({ strPath, "--lod", "1" });
    EXPECT_NE(cNear.m_strOut.find("\"branches\": {\"index\": 0, \"alpha\": 84}, \"fronds\": {\"index\": -1, \"alpha\": 84}, "
                                  "\"leaves\": [{\"index\": 0, \"alpha\": 84}, null], \"billboards\": [null, null]"),
              std::string::npos)
        << cNear.m_strOut;
    // A level above 1 is refused as a wrong argument with exit code 2, unlike the 1 used when a
    // tree cannot be loaded or computed.
    EXPECT_EQ(RunTreeinfo({ strPath, "--lod", "1.5" }).m_nExit, 2);
    std::remove(strPath.c_str());
}

TEST(TreeInfoTest, ErrorsAreTheRuntimesText)
{
    // Errors appear as JSON on standard output, so a caller can parse the output in both outcomes.
    SRun a = RunTreeinfo({ "/nonexistent/t.vrd" });
    EXPECT_EQ(a.m_nExit, 1);
    EXPECT_EQ(a.m_strOut, "{\"error\": \"CArbolixRT::Load Tree - failed to load file '/nonexistent/t.vrd' [No such file or directory]\"}\n");

    STreeModel m = MakeSapling();
    // A trunk with 0 sides passes loading and is refused when the tree is computed, so this
    // message comes from a later stage than the one above.
    m.m_cTreeInfo.m_vBranchLevels[0].m_nSides = 0;
    std::string strPath = WriteModel(m, "treeinfo_bad.vrd");
    SRun b = RunTreeinfo({ strPath });
    EXPECT_EQ(b.m_nExit, 1);
    EXPECT_EQ(b.m_strOut, "{\"error\": \"CArbolixRT::Compute - failed [branch level 0 needs at least one side]\"}\n");
    std::remove(strPath.c_str());
    // Calling without a file is a usage error, hence 2 and not 1.
    EXPECT_EQ(RunTreeinfo({}).m_nExit, 2);
}

TEST(TreeInfoTest, OutputStaysJsonForOddFileValues)
{
    // Collision values are passed on as the file holds them; names may be in a one-byte
    // code page or in UTF-8.
    STreeModel m = MakeSapling();
    // JSON has no notation for NaN or infinity, so both must be written as null while the finite
    // values beside them stay numbers.
    m.m_oCollision = { { 0, { std::nanf(""), 1.0f, 2.0f }, { HUGE_VALF, 0.0f, 0.0f } } };
    // The literal is split because the letter c is a hexadecimal digit and would otherwise be
    // taken into the escape. The byte E9 followed by c is not valid UTF-8.
    m.m_cTreeInfo.m_strBarkTexture = "\xe9" "corce.png";
    m.m_cTreeInfo.m_cLeafInfo.m_vTextures = { CLeafTexture() };
    m.m_cTreeInfo.m_cLeafInfo.m_vTextures[0].m_strName = "\xc3\xa9rable.png";
    std::string strPath = WriteModel(m, "treeinfo_odd.vrd");
    SRun a = RunTreeinfo({ strPath });
    EXPECT_EQ(a.m_nExit, 0) << a.m_strOut;
    EXPECT_NE(a.m_strOut.find("{\"type\": \"sphere\", \"position\": [null, 1, 2], \"dimensions\": [null, 0, 0]}"), std::string::npos)
        << a.m_strOut;
    // The lone byte E9 is written as an escape for the character of that code, whereas the name
    // that is already UTF-8 passes through unchanged.
    EXPECT_NE(a.m_strOut.find("\"bark\": \"\\u00e9corce.png\", \"leaves\": [\"\xc3\xa9rable.png\"]"), std::string::npos) << a.m_strOut;
    std::remove(strPath.c_str());
}

TEST(TreeInfoTest, EmptyFileAndPathsWithSpaces)
{
    const std::string strDir = testing::TempDir() + "tree info dir";
    // The result is not checked: a directory left by an earlier run makes the call fail and is
    // simply used again.
    mkdir(strDir.c_str(), 0700);
    const std::string strEmpty = strDir + "/empty model.vrd";
    std::FILE* f = std::fopen(strEmpty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SRun a = RunTreeinfo({ strEmpty });
    EXPECT_EQ(a.m_nExit, 1);
    // An empty file can be opened, so it gets a message of its own instead of the one for a
    // missing file.
    EXPECT_EQ(a.m_strOut, "{\"error\": \"CArbolixRT::Load Tree - empty file '" + strEmpty + "'\"}\n");

    const std::string strModel = strDir + "/sapling model.vrd";
    // WriteModel writes into the temporary directory itself; the file is then moved so that both
    // the directory and the file name contain spaces.
    std::rename(WriteModel(MakeSapling(), "treeinfo_sapling.vrd").c_str(), strModel.c_str());
    SRun b = RunTreeinfo({ strModel });
    EXPECT_EQ(b.m_nExit, 0) << b.m_strOut;
    EXPECT_EQ(b.m_strOut.rfind("{\"seed\": ", 0), 0u) << b.m_strOut;
    // The files go first, since rmdir removes only an empty directory.
    std::remove(strEmpty.c_str());
    std::remove(strModel.c_str());
    rmdir(strDir.c_str());
}

// Seeds are whole numbers of 32 bits; anything else is refused as windsim refuses it.
TEST(TreeInfoTest, SeedOutsideItsRangeIsRefused)
{
    const std::string strPath = WriteModel(MakeSapling(), "treeinfo_seed.vrd");
    // The value 4294967296 is 2 to the power of 32, the first that no longer fits. The forms " 5",
    // "+5" and "-1" would be accepted by the C library's strtoul, so they show that the parser is
    // stricter.
    for (const char* szSeed : { "-1", "99999999999", "4294967296", "12x", "", " 5", "+5" })
    {
        std::string strErr;
        SRun r = RunTreeinfo({ strPath, "--seed", szSeed }, &strErr);
        EXPECT_EQ(r.m_nExit, 2) << szSeed;
        // Nothing may be printed on standard output for a bad argument; the message goes to
        // standard error.
        EXPECT_EQ(r.m_strOut, "") << szSeed;
        EXPECT_EQ(strErr.rfind(std::string("treeinfo: bad value '") + szSeed + "' for --seed", 0), 0u) << strErr;
    }
    // The largest 32-bit value must be accepted and printed unsigned, not as -1.
    SRun cTop = RunTreeinfo({ strPath, "--seed", "4294967295" });
    EXPECT_EQ(cTop.m_nExit, 0) << cTop.m_strOut;
    EXPECT_EQ(cTop.m_strOut.rfind("{\"seed\": 4294967295,", 0), 0u) << cTop.m_strOut;
    std::remove(strPath.c_str());
}
