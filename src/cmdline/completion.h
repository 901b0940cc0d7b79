// Shell completion: the scripts for bash, zsh, fish and powershell.
//
// Every script asks the program itself for candidates by running the hidden command
// "<program> __complete <words before the cursor> <partial word>" (or "__completeNoDesc" for a
// script made without descriptions). The answer is one candidate per line, written as the value,
// a tab and its description (no tab when there is none), followed by one last line: ":files" when
// the shell should also offer the file names that match the partial word, ":nofiles" otherwise.
// Candidates are already filtered by the partial word.
#pragma once

#include <string>
#include <string_view>

namespace vantor::cmdline {

std::string BashScript(std::string_view program, bool descriptions);
std::string ZshScript(std::string_view program, bool descriptions);
std::string FishScript(std::string_view program, bool descriptions);
std::string PowershellScript(std::string_view program, bool descriptions);

}  // namespace vantor::cmdline
