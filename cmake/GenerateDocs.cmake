# Run at build time (cmake -P) to make the manual pages and completion files from the built
# programs, so they always say what the programs say, and the compressed changelog.
#   -DVANTOR=<vantor>  -DDEVSERVER=<vantor-devserver>  -DOUT=<folder>  -DVERSION=<text>
#   -DCHANGELOG=<CHANGELOG.md>
# The programs run with an empty environment, an empty HOME and an empty working directory, so no
# setting or configuration file of the machine that builds reaches them.
#
# vantor(1) walks the command tree as the help texts show it: the root's "Available Commands"
# name the commands, each command's help gives its use lines, description, aliases and flags, and
# its own "Available Commands" lead further down. Only the prose around them (configuration,
# exit status, examples) is written here. Everything is compressed with gzip -9n, which leaves
# the name and time out of the header, so the files are the same in every build.

cmake_policy(VERSION 3.25)

set(_home "${OUT}/home")
file(REMOVE_RECURSE "${_home}")
file(MAKE_DIRECTORY "${_home}" "${OUT}/man" "${OUT}/completions")

function(run_clean out_var)
  execute_process(
    COMMAND env -i "HOME=${_home}" LANG=C.UTF-8 ${ARGN}
    WORKING_DIRECTORY "${_home}"
    OUTPUT_VARIABLE _out
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${_result})")
  endif()
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

function(gzip_file in out)
  execute_process(COMMAND gzip -9n -c INPUT_FILE "${in}" OUTPUT_FILE "${out}"
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "gzip of ${in} failed (${_result})")
  endif()
endfunction()

# A help text as a CMake list of its lines. The characters that lists treat specially (; [ ] \)
# travel as placeholders until roff_text puts them back.
function(help_lines text out_var)
  string(REPLACE "\\" "@BS@" text "${text}")
  string(REPLACE ";" "@SC@" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# One line of help text as roff text: backslashes escaped, a leading dot or apostrophe guarded so
# it is not read as a request. As code (a command line, a flag) a minus is a minus sign too.
function(roff_text line out_var)
  string(REPLACE "@BS@" "\\e" line "${line}")
  string(REPLACE "@SC@" ";" line "${line}")
  string(REPLACE "@LB@" "[" line "${line}")
  string(REPLACE "@RB@" "]" line "${line}")
  if(ARGV2 STREQUAL "CODE")
    string(REPLACE "-" "\\-" line "${line}")
  endif()
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

# Lines of prose as roff: paragraphs parted by empty lines, a tab-indented line shown as code in
# an indented block without filling.
function(roff_prose lines out_var)
  set(out "")
  set(in_block FALSE)
  set(new_paragraph TRUE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\t(.*)$")
      roff_text("${CMAKE_MATCH_1}" code CODE)
      if(NOT in_block)
        string(APPEND out ".PP\n.RS 4\n.nf\n")
        set(in_block TRUE)
      endif()
      string(APPEND out "${code}\n")
      continue()
    endif()
    if(in_block)
      string(APPEND out ".fi\n.RE\n")
      set(in_block FALSE)
      set(new_paragraph TRUE)
    endif()
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      set(new_paragraph TRUE)
    else()
      if(new_paragraph)
        string(APPEND out ".PP\n")
        set(new_paragraph FALSE)
      endif()
      roff_text("${line}" text)
      string(APPEND out "${text}\n")
    endif()
  endforeach()
  if(in_block)
    string(APPEND out ".fi\n.RE\n")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# A flag as a tagged paragraph: its letters and kind, then its help text.
function(roff_flag short long kind text out_var)
  set(tag "")
  if(NOT short STREQUAL "")
    string(APPEND tag "\\fB\\-${short}\\fR, ")
  endif()
  roff_text("${long}" long CODE)
  string(APPEND tag "\\fB\\-\\-${long}\\fR")
  if(NOT kind STREQUAL "")
    roff_text("${kind}" kind)
    string(APPEND tag " \\fI${kind}\\fR")
  endif()
  roff_text("${text}" text)
  set(${out_var} ".TP\n${tag}\n${text}\n" PARENT_SCOPE)
endfunction()

# Splits a help text into its parts. Sets, with the prefix given:
#   _DESC     the description (the lines before "Usage:"), as roff
#   _USAGE    the use lines;  _ALIASES  the aliases (the name left out);  _SUBS  the subcommands
#   _FLAGS    the flags of "Flags:" except --help, as roff;  _NAMES  their long names
#   _HELP     the text of --help;  _EPILOG  text after the sections, as roff
function(parse_help text prefix)
  help_lines("${text}" lines)
  set(section desc)
  set(desc "")
  set(usage "")
  set(aliases "")
  set(subs "")
  set(flags "")
  set(names "")
  set(help_text "")
  set(epilog "")
  set(flag_long "")
  macro(end_flag)
    if(flag_long STREQUAL "help")
      set(help_text "${flag_text}")
    elseif(NOT flag_long STREQUAL "")
      roff_flag("${flag_short}" "${flag_long}" "${flag_kind}" "${flag_text}" entry)
      string(APPEND flags "${entry}")
      list(APPEND names "${flag_long}")
    endif()
    set(flag_long "")
  endmacro()
  foreach(line IN LISTS lines)
    if(line MATCHES "^(Usage|Aliases|Available Commands|Flags|Global Flags):$")
      end_flag()
      set(section "${CMAKE_MATCH_1}")
    elseif(section STREQUAL "desc")
      list(APPEND desc "${line}")
    elseif(line STREQUAL "")
      end_flag()
      set(section after)
    elseif(section STREQUAL "Usage")
      string(STRIP "${line}" line)
      list(APPEND usage "${line}")
    elseif(section STREQUAL "Aliases")
      string(STRIP "${line}" line)
      string(REPLACE ", " ";" aliases "${line}")
      list(POP_FRONT aliases)
    elseif(section STREQUAL "Available Commands")
      if(line MATCHES "^  ([^ ]+) ")
        list(APPEND subs "${CMAKE_MATCH_1}")
      endif()
    elseif(section STREQUAL "Flags")
      if(line MATCHES "^  (-([^ ]), |    )--([^ ]+)( [^ ]+)?  +(.*)$")
        end_flag()
        set(flag_short "${CMAKE_MATCH_2}")
        set(flag_long "${CMAKE_MATCH_3}")
        string(STRIP "${CMAKE_MATCH_4}" flag_kind)
        set(flag_text "${CMAKE_MATCH_5}")
      elseif(line MATCHES "^      +(.*)$" AND NOT flag_long STREQUAL "")
        string(APPEND flag_text " ${CMAKE_MATCH_1}")
      else()
        message(FATAL_ERROR "a flag line that is not understood: '${line}'")
      endif()
    elseif(section STREQUAL "after")
      if(NOT line MATCHES "^Use \"")
        list(APPEND epilog "${line}")
      endif()
    endif()
  endforeach()
  end_flag()
  roff_prose("${desc}" desc)
  roff_prose("${epilog}" epilog)
  foreach(part DESC USAGE ALIASES SUBS FLAGS NAMES HELP EPILOG)
    string(TOLOWER "${part}" var)
    if(part STREQUAL "HELP")
      set(var help_text)
    endif()
    set(${prefix}_${part} "${${var}}" PARENT_SCOPE)
  endforeach()
endfunction()

# A use line with the command path in bold: "vantor form create [options] [flags]".
function(roff_use_line path line out_var)
  roff_text("${line}" line CODE)
  roff_text("${path}" path CODE)
  string(LENGTH "${path}" length)
  string(SUBSTRING "${line}" 0 ${length} head)
  if(head STREQUAL path)
    string(SUBSTRING "${line}" ${length} -1 rest)
    set(line "\\fB${path}\\fR${rest}")
  endif()
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

function(write_page path text)
  file(WRITE "${path}" "${text}")
  gzip_file("${path}" "${path}.gz")
  file(REMOVE "${path}")
endfunction()

# The page's date: the day of SOURCE_DATE_EPOCH when it is set (string(TIMESTAMP) reads it).
string(TIMESTAMP date "%Y-%m-%d" UTC)

# --- vantor(1) ---------------------------------------------------------------------------------

run_clean(root "${VANTOR}" --help)
parse_help("${root}" ROOT)
if(NOT ROOT_SUBS)
  message(FATAL_ERROR "vantor --help lists no commands")
endif()

# The commands, depth first in the order the help lists them; each one's own help.
set(commands_roff "")
set(known_words "")
set(todo ${ROOT_SUBS})
set(command_flags "")
while(todo)
  list(POP_FRONT todo command)
  string(REPLACE " " ";" words "${command}")
  run_clean(help "${VANTOR}" ${words} --help)
  parse_help("${help}" CMD)
  list(APPEND known_words ${words} ${CMD_ALIASES})
  string(APPEND commands_roff ".SS vantor ${command}\n.nf\n")
  foreach(line IN LISTS CMD_USAGE)
    roff_use_line("vantor ${command}" "${line}" use)
    string(APPEND commands_roff "${use}\n")
  endforeach()
  string(APPEND commands_roff ".fi\n${CMD_DESC}")
  if(NOT CMD_ALIASES STREQUAL "")
    set(alias_roff "")
    foreach(alias IN LISTS CMD_ALIASES)
      roff_text("${alias}" alias CODE)
      list(APPEND alias_roff "\\fB${alias}\\fR")
    endforeach()
    list(JOIN alias_roff ", " alias_roff)
    list(LENGTH CMD_ALIASES count)
    if(count EQUAL 1)
      string(APPEND commands_roff ".PP\nAlias: ${alias_roff}.\n")
    else()
      string(APPEND commands_roff ".PP\nAliases: ${alias_roff}.\n")
    endif()
  endif()
  if(NOT CMD_FLAGS STREQUAL "")
    string(APPEND commands_roff ".PP\nOptions:\n.RS 4\n${CMD_FLAGS}.RE\n")
  endif()
  string(APPEND commands_roff "${CMD_EPILOG}")
  foreach(name IN LISTS CMD_NAMES)
    list(APPEND command_flags "${name}")
    list(APPEND "users_${name}" "${command}")
  endforeach()
  set(next "")
  foreach(sub IN LISTS CMD_SUBS)
    list(APPEND next "${command} ${sub}")
  endforeach()
  list(PREPEND todo ${next})
endwhile()

# The variables: one for each flag that the layering reads (every flag but --config and --help,
# which are decided before it), global flags first.
set(environment_roff "")
foreach(name IN LISTS ROOT_NAMES)
  if(NOT name STREQUAL "config")
    string(TOUPPER "VANTOR_${name}" variable)
    string(REPLACE "-" "_" variable "${variable}")
    roff_text("${name}" flag CODE)
    string(APPEND environment_roff ".TP\n.B ${variable}\nas \\fB\\-\\-${flag}\\fR\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES command_flags)
list(SORT command_flags)
foreach(name IN LISTS command_flags)
  string(TOUPPER "VANTOR_${name}" variable)
  string(REPLACE "-" "_" variable "${variable}")
  roff_text("${name}" flag CODE)
  list(JOIN "users_${name}" ", " users)
  string(APPEND environment_roff ".TP\n.B ${variable}\nas \\fB\\-\\-${flag}\\fR of ${users}\n")
endforeach()

# Every example must name a command of the tree, so the page cannot show one that went away.
set(examples
  "vantor upload -e 1d -D holiday photo.jpg pictures/|upload a file and a directory tree for one day, with a description"
  "vantor list -q '^holiday'|list the uploads whose description matches a regular expression"
  "vantor describe ID|show the details of one upload, with the moment it expires"
  "vantor download ID|save the file of an upload in the current directory"
  "vantor modify -e 3d ID|keep an upload for three days from now"
  "vantor delete ID1 ID2|delete two uploads"
  "vantor form create -e 3d -n me@example.org|create an upload form and be told by mail when someone uploads through it"
  "VANTOR_ENDPOINT=https://upload.example.org/api/v1 vantor list|list the uploads on another server"
  "source <(vantor completion bash)|complete vantor's commands, flags and ids in this bash session")
set(examples_roff "")
foreach(example IN LISTS examples)
  string(REPLACE "|" ";" parts "${example}")
  list(GET parts 0 command_line)
  list(GET parts 1 meaning)
  string(REGEX MATCH "vantor ([^ ]+)" _ "${command_line}")
  if(NOT CMAKE_MATCH_1 IN_LIST known_words)
    message(FATAL_ERROR "the example '${command_line}' names no command of vantor")
  endif()
  roff_text("${command_line}" command_line CODE)
  string(APPEND examples_roff ".PP\n${meaning}:\n.RS 4\n.nf\n${command_line}\n.fi\n.RE\n")
endforeach()

# The root's flags are the global ones; --help, which every command has, is said once after them.
set(page ".TH VANTOR 1 \"${date}\" \"vantor ${VERSION}\" \"User Commands\"
.SH NAME
vantor \\- command-line client of an upload server
.SH SYNOPSIS
.B vantor
[\\fIglobal options\\fR] \\fIcommand\\fR [\\fIoptions\\fR] [\\fIarguments\\fR]
.br
.B vantor help
[\\fIcommand\\fR]
.br
.B vantor \\-\\-version
.SH DESCRIPTION
${ROOT_DESC}.PP
\\fBvantor\\fR talks to an upload server: a web service that keeps uploaded files for a limited
time, hands out links to them, and issues upload forms through which other people can send files
in. vantor speaks the server's JSON API over HTTP or HTTPS, with the API key, when one is set,
sent as a bearer token.
.PP
Each run carries out one command. Results go to standard output: a tab-separated table for a
listing, label and value lines for the details of one upload or form, or a one-line message.
Progress bars go to standard error while files travel, and so does every error, once.
Texts that come from the server are shown with their control characters escaped, so they cannot
move the cursor or change the terminal.
.PP
Options may stand before, between or after the arguments, and \\fB\\-\\-\\fR ends them. Switches can
be grouped (\\fB\\-ds\\fR) and take \\fB=false\\fR. A number may be written in decimal, hexadecimal
(\\fB0x10\\fR), octal (\\fB0o17\\fR or \\fB017\\fR) or binary (\\fB0b101\\fR). An expiry is
\\fBasap\\fR (gone after the first download) or a duration made of days, hours, minutes and
seconds, such as \\fB1d12h\\fR or \\fB30m\\fR.
.SH COMMANDS
${commands_roff}.SH GLOBAL OPTIONS
These options are accepted by every command.
${ROOT_FLAGS}.TP
\\fB\\-h\\fR, \\fB\\-\\-help\\fR
print the help text of the command and exit; \\fBvantor help\\fR \\fIcommand\\fR does the same
.SH CONFIGURATION
Every option can also be set by an environment variable or in a configuration file. The value
used is, highest first: the option on the command line; the environment variable, unless it is
empty; the key in the configuration file; the built-in default. Only the options of the command
that runs are looked up.
.PP
The configuration file is the one named with \\fB\\-\\-config\\fR. Otherwise it is the first file
named \\fBvantor.\\fR\\fIext\\fR found in the current directory, then in
\\fI$HOME/.config/vantor\\fR, trying the extensions in this order: json, toml, yaml, yml,
properties, props, prop, hcl, tfvars, dotenv, env, ini. The extension decides the format. No
file found is not an error.
.PP
The keys are the long names of the options, in any letter case. Only keys at the top level
count, so keys inside a table or an ini section are ignored (which leaves an ini file without
effect). A value is read as the option would read it on the command line.
For example, \\fI~/.config/vantor/vantor.toml\\fR:
.PP
.RS 4
.nf
endpoint = \"https://upload.example.org/api/v1\"
apikey = \"...\"
retries = 5
.fi
.RE
.PP
The environment variable of an option is \\fBVANTOR_\\fR followed by its long name in upper case,
with \\fB\\-\\fR written as \\fB_\\fR; they are listed under ENVIRONMENT.
\\fB\\-\\-config\\fR and \\fB\\-\\-help\\fR are decided before the lookup and are not set this way.
.PP
An API key given with \\fB\\-\\-apikey\\fR is briefly visible to other users of the machine and stays
in the shell history: prefer \\fBVANTOR_APIKEY\\fR or the configuration file, readable only by you.
.SH ENVIRONMENT
${environment_roff}.TP
.B HOME
the second place searched for the configuration file
.TP
.BR HTTP_PROXY \", \" http_proxy \", \" HTTPS_PROXY \", \" https_proxy
the proxy for plain HTTP and for HTTPS endpoints; loopback addresses are always reached directly
.TP
.BR NO_PROXY \", \" no_proxy
host names (and domains, with a leading dot) reached without the proxy
.TP
.B TZ
the time zone in which times are shown
.TP
.BR LC_ALL \", \" LC_CTYPE \", \" LANG
an East Asian locale counts characters of ambiguous width as two columns in tables
.SH FILES
.TP
.I ./vantor.ext
.TQ
.I ~/.config/vantor/vantor.ext
the configuration file, in the format its extension names (see CONFIGURATION)
.TP
.I /usr/share/bash-completion/completions/vantor
.TQ
.I /usr/share/zsh/vendor-completions/_vantor
.TQ
.I /usr/share/fish/vendor_completions.d/vantor.fish
the completion files for bash, zsh and fish, as \\fBvantor completion\\fR prints them
.PP
\\fBvantor download\\fR writes the file in the current directory, under the name the server gives
it cleaned to letters, digits, \\fB\\-\\fR, \\fB.\\fR and \\fB_\\fR; nothing is left behind when it fails.
.SH EXIT STATUS
.TP
.B 0
the command succeeded, or help or the version was printed
.TP
.B 1
an error: it is printed on standard error as \\fBError:\\fR and the message, after a mistake on
the command line followed by the command's usage
.SH EXAMPLES
${examples_roff}.SH SEE ALSO
.BR vantor\\-devserver (1)
")
write_page("${OUT}/man/vantor.1" "${page}")

# --- vantor-devserver(1) -----------------------------------------------------------------------

if(DEVSERVER)
  run_clean(dev "${DEVSERVER}" --help)
  parse_help("${dev}" DEV)
  set(synopsis "")
  foreach(line IN LISTS DEV_USAGE)
    roff_use_line("vantor-devserver" "${line}" use)
    string(APPEND synopsis "${use}\n")
  endforeach()
  write_page("${OUT}/man/vantor-devserver.1" ".TH VANTOR\\-DEVSERVER 1 \"${date}\" \"vantor ${VERSION}\" \"User Commands\"
.SH NAME
vantor\\-devserver \\- small upload server on this machine, for trying vantor
.SH SYNOPSIS
.nf
${synopsis}.fi
.SH DESCRIPTION
${DEV_DESC}${DEV_EPILOG}.SH OPTIONS
${DEV_FLAGS}.TP
\\fB\\-h\\fR, \\fB\\-\\-help\\fR
${DEV_HELP}
.SH ENVIRONMENT
.TP
.B VANTOR_DEVSERVER_APIKEY
the key that \\fB\\-\\-apikey\\fR sets, kept out of the process list
.SH EXIT STATUS
.TP
.B 0
the server was stopped by SIGINT or SIGTERM, or the help was printed
.TP
.B 1
the command line was wrong, or the server could not start
.SH EXAMPLES
.PP
Serve on the default address, which is vantor's default endpoint, and upload to it:
.RS 4
.nf
vantor\\-devserver &
vantor upload file.txt
.fi
.RE
.PP
Serve on a free loopback port with a key, keeping the files in a folder:
.RS 4
.nf
VANTOR_DEVSERVER_APIKEY=secret vantor\\-devserver \\-\\-listen 127.0.0.1:0 \\-\\-dir store
.fi
.RE
.SH SEE ALSO
.BR vantor (1)
")
endif()

# Completion files, each under the name its shell looks for.
run_clean(bash "${VANTOR}" completion bash)
file(WRITE "${OUT}/completions/vantor" "${bash}")
run_clean(zsh "${VANTOR}" completion zsh)
file(WRITE "${OUT}/completions/_vantor" "${zsh}")
run_clean(fish "${VANTOR}" completion fish)
file(WRITE "${OUT}/completions/vantor.fish" "${fish}")
file(REMOVE_RECURSE "${_home}")

# The changelog, as Debian keeps it: usr/share/doc/<package>/changelog.gz.
if(CHANGELOG)
  gzip_file("${CHANGELOG}" "${OUT}/changelog.gz")
endif()
