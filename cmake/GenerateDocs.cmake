# Run at build time (cmake -P) to make the manual pages and completion files from the built
# programs, so they always say what the programs say.
#   -DVANTOR=<vantor>  -DDEVSERVER=<vantor-devserver>  -DOUT=<folder>  -DVERSION=<text>
# The programs run with an empty environment, an empty HOME and an empty working directory, so no
# setting or configuration file of the machine that builds reaches them.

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

# Help text as roff: kept as it stands (no filling), backslashes escaped, and a line that starts
# with a dot or an apostrophe guarded so it is not read as a request.
function(roff_verbatim text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

function(write_page path name title summary body)
  string(TOUPPER "${name}" upper)
  set(page ".TH ${upper} 1 \"\" \"${name} ${VERSION}\" \"User Commands\"\n")
  string(APPEND page ".SH NAME\n${name} \\- ${summary}\n${body}")
  file(WRITE "${path}" "${page}")
  file(ARCHIVE_CREATE OUTPUT "${path}.gz" PATHS "${path}" FORMAT raw COMPRESSION GZip)
  file(REMOVE "${path}")
endfunction()

# vantor(1): the root help, then one section per command, the form commands included.
run_clean(root "${VANTOR}" --help)
roff_verbatim("${root}" root_roff)
set(body ".SH DESCRIPTION\n${root_roff}.SH COMMANDS\n")
foreach(cmd upload list delete describe download modify form "form create" "form list"
    "form delete" "form describe" "form modify" completion)
  string(REPLACE " " ";" words "${cmd}")
  run_clean(help "${VANTOR}" ${words} --help)
  roff_verbatim("${help}" help_roff)
  string(APPEND body ".SS vantor ${cmd}\n${help_roff}")
endforeach()
string(APPEND body ".SH FILES\n.TP\n.I ./vantor.<ext>, ~/.config/vantor/vantor.<ext>\n"
  "configuration file (json, toml, yaml, yml, properties, props, prop, hcl, tfvars, dotenv, env "
  "or ini)\n.SH ENVIRONMENT\n.TP\n.B VANTOR_<FLAG>\n"
  "every flag by its long name in upper case, with - written as _ (VANTOR_ENDPOINT, "
  "VANTOR_APIKEY, ...)\n.SH SEE ALSO\n.BR vantor-devserver (1)\n")
write_page("${OUT}/man/vantor.1" vantor "vantor" "command-line client of an upload server" "${body}")

# vantor-devserver(1), from its help text.
if(DEVSERVER)
  run_clean(dev "${DEVSERVER}" --help)
  roff_verbatim("${dev}" dev_roff)
  write_page("${OUT}/man/vantor-devserver.1" vantor-devserver "vantor-devserver"
    "a small upload server on this machine, for trying vantor"
    ".SH DESCRIPTION\n${dev_roff}.SH SEE ALSO\n.BR vantor (1)\n")
endif()

# Completion files, each under the name its shell looks for.
run_clean(bash "${VANTOR}" completion bash)
file(WRITE "${OUT}/completions/vantor" "${bash}")
run_clean(zsh "${VANTOR}" completion zsh)
file(WRITE "${OUT}/completions/_vantor" "${zsh}")
run_clean(fish "${VANTOR}" completion fish)
file(WRITE "${OUT}/completions/vantor.fish" "${fish}")
file(REMOVE_RECURSE "${_home}")
