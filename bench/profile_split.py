#!/usr/bin/env python3
"""Where each program's time goes, from a cpu-clock profile with call chains.

    perf script -F comm,pid,ip,sym,dso -i perf.data | profile_split.py HZ RUNS COMM...

Every sample of a named program (by its command name after exec) is put in
one place: the system call it was taken in (the frame do_syscall_64 called),
with the kernel function under it that explains the cost where one does
(do_task_stat, the path walk, pid_revalidate, ...); a page fault; the system
call entry and exit code; or the program's own code, by file. Prints one
markdown table per program: samples, share and milliseconds per run (samples
/ HZ / RUNS).
"""
import collections
import sys

# Kernel functions worth naming inside a system call, outermost first: the
# first one found in a chain (walking from the system call inwards) names the
# sample's detail.
DETAILS = (
    "do_task_stat", "proc_pid_status", "proc_pid_cmdline_read", "proc_cgroup_show", "comm_show",
    "proc_pid_readlink", "proc_pid_readdir", "__kvmalloc_node_noprof", "_copy_to_iter",
    "getname_flags.part.0", "pid_revalidate", "proc_pid_lookup", "proc_pident_lookup", "d_alloc_parallel",
    "link_path_walk", "do_dentry_open", "alloc_empty_file", "lookup_fast", "complete_walk", "terminate_walk",
    "__fput", "dput", "do_execveat_common.isra.0", "load_elf_binary", "do_exit", "mmput",
)
# Frames between do_syscall_64 and the system call's own function.
DISPATCH = {"x64_sys_call", "srso_alias_return_thunk", "srso_return_thunk"}
CALLS = {"mmap_pgoff": "mmap", "vm_mmap_pgoff": "mmap", "exit_to_user_mode_loop": "system call entry and exit",
         "syscall_exit_to_user_mode": "system call entry and exit"}
ENTRY_EXIT = {"entry_SYSCALL_64", "entry_SYSCALL_64_after_hwframe", "do_syscall_64",
              "syscall_exit_to_user_mode", "entry_SYSCALL_64_safe_stack", "syscall_return_via_sysret"}


def samples(stream):
    """(comm, [(symbol, dso), ...] innermost first) per sample."""
    comm, chain = None, []
    for line in stream:
        if not line.strip():
            if comm is not None:
                yield comm, chain
            comm, chain = None, []
            continue
        if not line[0].isspace():
            comm = line.split()[0]
            continue
        parts = line.split(None, 1)
        if len(parts) < 2:
            continue
        rest = parts[1].rstrip()
        symbol, _, dso = rest.rpartition(" (")
        chain.append((symbol.split("+")[0], dso.rstrip(")")))
    if comm is not None:
        yield comm, chain


def call_name(frame):
    for prefix in ("__x64_sys_", "__do_sys_", "__se_sys_", "ksys_", "do_sys_"):
        if frame.startswith(prefix):
            return frame[len(prefix):]
    return frame


def place(chain):
    kernel = [s for s, d in chain if d == "[kernel.kallsyms]"]
    if "do_syscall_64" in kernel:
        depth = kernel.index("do_syscall_64")
        while depth > 0 and kernel[depth - 1] in DISPATCH:
            depth -= 1
        if depth == 0:
            return "system call entry and exit"
        call = call_name(kernel[depth - 1])
        call = CALLS.get(call, call)
        if call == "system call entry and exit":
            return call
        inner = kernel[:depth - 1]
        for detail in DETAILS:
            if detail in inner:
                return f"{call}: {detail}"
        return f"{call}: other"
    if "asm_exc_page_fault" in kernel:
        return "page faults"
    if kernel and (kernel[0] in ENTRY_EXIT or kernel[-1] in ENTRY_EXIT):
        return "system call entry and exit"
    if kernel:
        return f"kernel: {kernel[-1]}"
    if chain:
        dso = chain[0][1].rsplit("/", 1)[-1]
        return f"user: {dso}"
    return "unknown"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    hz, runs = float(sys.argv[1]), float(sys.argv[2])
    wanted = sys.argv[3:]
    counts = {comm: collections.Counter() for comm in wanted}
    for comm, chain in samples(sys.stdin):
        if comm in counts:
            counts[comm][place(chain)] += 1
    for comm in wanted:
        total = sum(counts[comm].values())
        print(f"{comm}: {total} samples, {total / hz / runs * 1000:.2f} ms of CPU per run")
        print()
        print("| where | samples | share | ms per run |")
        print("|---|---|---|---|")
        by_call = collections.Counter()
        for where, n in counts[comm].items():
            by_call[where.split(":")[0]] += n
        for call, n in by_call.most_common():
            print(f"| **{call}** | {n} | {100 * n / total:.1f} % | {n / hz / runs * 1000:.2f} |")
            for where, m in counts[comm].most_common():
                if where.split(":")[0] == call and ":" in where and m * 200 >= total:
                    print(f"| {where} | {m} | {100 * m / total:.1f} % | {m / hz / runs * 1000:.2f} |")
        print()


if __name__ == "__main__":
    main()
