// Windows: the tool's path form and the \\?\ form the wide functions take.
#include "platform/path_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// The process's current folder for a test's time.
class CurrentFolder {
 public:
  explicit CurrentFolder(const wchar_t* folder) : before_(kLongestPath, L'\0') {
    before_.resize(GetCurrentDirectoryW(static_cast<DWORD>(before_.size()), before_.data()));
    EXPECT_NE(SetCurrentDirectoryW(folder), FALSE);
  }
  ~CurrentFolder() { SetCurrentDirectoryW(before_.c_str()); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::wstring before_;
};

TEST(LongPath, EveryFullPathGetsItsPrefixAndTheRestAreMadeFull) {
  // Win32 takes "C:" for the current folder there, which is not the root now.
  const CurrentFolder windows(L"C:\\windows");
  const struct {
    std::string toolPath;
    std::wstring longPath;
  } cases[] = {
      {"C:\\tree\\file.txt", L"\\\\?\\C:\\tree\\file.txt"},
      // "\\?\C:" alone would be the volume, not its root.
      {"C:", L"\\\\?\\C:\\"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"\\\\server\\share\\tree", L"\\\\?\\UNC\\server\\share\\tree"},
      {"\\\\?\\C:\\tree", L"\\\\?\\C:\\tree"},
      // Names Win32 would change are kept where the path is full and plain.
      {"C:\\dots.\\trailing \\aux.txt", L"\\\\?\\C:\\dots.\\trailing \\aux.txt"},
      {"C:/tree/./sub/../file.txt", L"\\\\?\\C:\\tree\\file.txt"},
      // . and .. are resolved where backslashes alone separate the names, too.
      {"C:\\a\\..\\b", L"\\\\?\\C:\\b"},
      {"C:\\a\\.\\b", L"\\\\?\\C:\\a\\b"},
      {"C:\\tree\\\\file.txt", L"\\\\?\\C:\\tree\\file.txt"},
      {"C:\\tree\\\x01u{141}ukasz\\\x01u{1F600}", L"\\\\?\\C:\\tree\\\u0141ukasz\\\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPathOf(c.toolPath), c.longPath) << c.toolPath;
}

TEST(LongPath, APathNotFullIsTakenFromTheCurrentFolder) {
  std::wstring current(kLongestPath, L'\0');
  current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
  if (current.back() == L'\\') current.pop_back();
  EXPECT_EQ(LongPathOf("sub\\file.txt"), L"\\\\?\\" + current + L"\\sub\\file.txt");
  EXPECT_EQ(LongPathOf("."), L"\\\\?\\" + current);
}

// Characters outside every code page, the escape byte itself and plain ones come back as they
// went in, so that a base directory of any name is reached again.
TEST(ToolPath, CarriesEveryCharacterOfASystemPath) {
  for (const std::wstring& path :
       {std::wstring(L"C:\\plain\\tree"), std::wstring(L"C:\\\uD55C\uAD6D\\\u0141ukasz"),
        std::wstring(L"C:\\smile\U0001F600\\x"), std::wstring(L"C:\\a\x01u{41}b")}) {
    const std::string tool = ToolPathOfWide(path);
    EXPECT_EQ(tool.find_first_of("?"), std::string::npos) << "no default character";
    EXPECT_EQ(LongPathOf(tool), L"\\\\?\\" + path);
  }
  EXPECT_EQ(ToolPathOfWide(L"C:\\plain\\tree"), "C:\\plain\\tree");
  EXPECT_EQ(ToolPathOfWide(L"C:\\\uD55C"), "C:\\\x01u{D55C}");
}

}  // namespace
