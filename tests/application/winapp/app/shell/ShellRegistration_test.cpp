/*
 * Registers three file types under an emptied data home, then reads back the desktop entry and the
 * MIME package and looks for exact pieces of text in them. The program path and one type's label
 * contain characters that each format must escape.
 */
#include "application/winapp/app/shell/ShellRegistration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShellRegistration, WritesTheDesktopEntryAndTheMimePackage) {
  const auto home = std::filesystem::path(PELMOR_TEST_TMP) / "shell-registration";
  std::filesystem::remove_all(home);
  const std::vector<ShellFileType> types = {{"Pelmor", "Pelmor log", "plg"},
                                            {"PelmorVBus", "VBUS <log> & more", "vbl"},
                                            {"NoExtension", "x", ""}};
  ASSERT_TRUE(RegisterShellFileTypes(home, "/opt/my \"odd\" $dir\\x/pelmor", "Pelmor", types));
  const std::string desktop = ReadFile(home / "applications" / "pelmor.desktop");
  // Escaping happens twice, for the quoted argument and for the string value: a quote or dollar
  // sign ends up behind two backslashes, and a single backslash becomes four.
  EXPECT_NE(desktop.find("Exec=\"/opt/my \\\\\"odd\\\\\" \\\\$dir\\\\\\\\x/pelmor\" %f\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=application/x-pelmor;application/x-pelmorvbus;\n"), std::string::npos) << desktop;
  const std::string mime = ReadFile(home / "mime" / "packages" / "pelmor.xml");
  EXPECT_NE(mime.find("<mime-type type=\"application/x-pelmorvbus\">\n    <comment>VBUS &lt;log&gt; &amp; more</comment>\n"
                      "    <glob pattern=\"*.vbl\"/>"),
            std::string::npos)
      << mime;
  EXPECT_EQ(mime.find("NoExtension"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "applications" / "pelmor.desktop.tmp"));
  // An empty data home makes registration report failure.
  EXPECT_FALSE(RegisterShellFileTypes({}, "/x", "Pelmor", types));
}

}  // namespace
