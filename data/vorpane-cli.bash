# bash completion for vorpane-cli: commands, options and kinds. Server, user and project names
# are not completed (they live on the server); file and folder values are.

_vorpane_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "generate projects make-demo compare history help --help --version" -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]} options
  case $command in
    help)
      # help COMMAND: one command's usage.
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "generate projects make-demo compare history" -- "$cur")
      return ;;
    generate)
      options="--server --user --project --all-projects --kinds --full --created --modified --from
               --to --on --out --format --extension --compare-with --any-project --dependencies
               --threads --login-mode --password-stdin --password-file --ca-file --proxy --connections" ;;
    compare)
      # OLD and NEW come first: inventory files.
      if ((COMP_CWORD <= 3)) && [[ $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
      fi
      options="--out --format --kinds --threads --any-project" ;;
    history)
      # FOLDER comes first: the folder of the inventories.
      if ((COMP_CWORD == 2)) && [[ $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
      fi
      options="--out --format --id" ;;
    projects)
      options="--server --user --login-mode --password-stdin --password-file --ca-file --proxy
               --connections" ;;
    make-demo) options="--out --objects --projects --seed --user" ;;
    *) return ;;
  esac

  case $prev in
    --kinds)
      local kinds="tables attributes facts hierarchies partition-mappings transformations
                   templates reports metrics filters prompts custom-groups consolidations
                   drill-maps autostyles searches"
      # A comma-separated list: complete the part after the last comma.
      local done="" word=$cur
      if [[ $cur == *,* ]]; then
        done=${cur%,*},
        word=${cur##*,}
      else
        kinds="all $kinds"
      fi
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "$kinds" -- "$word")
      compopt -o nospace 2>/dev/null
      return ;;
    --out)
      compopt -o filenames 2>/dev/null
      if [[ $command == generate || $command == compare || $command == history ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "xlsx csv json" -- "$cur")
      return ;;
    --extension)
      mapfile -t COMPREPLY < <(compgen -W "xls xlsx" -- "$cur")
      return ;;
    --login-mode)
      mapfile -t COMPREPLY < <(compgen -W "standard ldap" -- "$cur")
      return ;;
    --ca-file | --server | --compare-with | --password-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    --user | --project | --id | --from | --to | --on | --connections | --objects | --projects | --seed | --threads | --proxy)
      return ;;
  esac

  # Options not given yet.
  local given=" ${COMP_WORDS[*]:2:COMP_CWORD-2} " left=() o
  for o in $options; do
    [[ $given == *" $o "* ]] || left+=("$o")
  done
  mapfile -t COMPREPLY < <(compgen -W "${left[*]}" -- "$cur")
}
complete -F _vorpane_cli vorpane-cli
