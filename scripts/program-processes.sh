# Sourced by the program benchmarks: the clock they read and the processes they measure.

now_ms() { date +%s%3N; }

# The program's processes: itself and every descendant (WebKit's web and network processes).
tree() {
  local root=$1 all=($1) changed=1
  while ((changed)); do
    changed=0
    for stat in /proc/[0-9]*/stat; do
      local pid ppid
      read -r pid _ _ ppid _ 2>/dev/null <"$stat" || continue
      [[ " ${all[*]} " == *" $ppid "* && " ${all[*]} " != *" $pid "* ]] && { all+=("$pid"); changed=1; }
    done
  done
  echo "${all[@]}"
}
