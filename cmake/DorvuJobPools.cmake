# Parallel jobs bounded by memory as well as by cores. A link of one of our test programs or of the
# program takes about 3 GB (ld reads every object's debug information), and a machine may show
# more cores than its memory can link at once: fifteen links at a time on 24 GB were killed by the
# kernel. The compiles get a smaller share each; -j still bounds both.
cmake_host_system_information(RESULT dorvu_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
# A container's own limit, where it sets one below the machine's memory (cgroup v2, then v1).
foreach(limit_file /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes)
  if(EXISTS ${limit_file})
    file(READ ${limit_file} dorvu_limit LIMIT 32)
    string(STRIP "${dorvu_limit}" dorvu_limit)
    # Fewer than 16 digits: "max" and the unlimited v1 value (19 digits) are no limit, and a longer
    # number would overflow CMake's arithmetic.
    string(LENGTH "${dorvu_limit}" dorvu_limit_digits)
    if(dorvu_limit MATCHES "^[0-9]+$" AND dorvu_limit_digits LESS 16)
      math(EXPR dorvu_limit_mib "${dorvu_limit} / 1048576")
      if(dorvu_limit_mib LESS dorvu_memory_mib)
        set(dorvu_memory_mib ${dorvu_limit_mib})
      endif()
    endif()
    break()
  endif()
endforeach()
math(EXPR dorvu_link_jobs "${dorvu_memory_mib} / 6144")
math(EXPR dorvu_compile_jobs "${dorvu_memory_mib} / 2048")
if(dorvu_link_jobs LESS 1)
  set(dorvu_link_jobs 1)
endif()
if(dorvu_compile_jobs LESS 1)
  set(dorvu_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS dorvu_link=${dorvu_link_jobs} dorvu_compile=${dorvu_compile_jobs})
set(CMAKE_JOB_POOL_LINK dorvu_link)
set(CMAKE_JOB_POOL_COMPILE dorvu_compile)
message(STATUS "Parallel jobs: at most ${dorvu_link_jobs} links and ${dorvu_compile_jobs} compiles (${dorvu_memory_mib} MiB of memory)")
