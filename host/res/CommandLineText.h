// The command line of a program as one text, the way the core module reads it back: arguments
// separated by one blank; an argument that is empty or holds a blank, a tab or a double quote
// is quoted, with backslashes doubled before a quote and quotes escaped by a backslash.
#pragma once

#include <string>

std::string QuoteArgument(const std::string& arg);
std::string JoinCommandLine(int argc, char** argv);
