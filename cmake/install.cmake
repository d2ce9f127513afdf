# What cmake --install puts where (GNUInstallDirs): the program, its manual page, the shell
# completions, the project's licence, and the notices of the libraries built into it with
# the licence texts that those notices name.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)

install(TARGETS tamberlode)

if(NOT WIN32)
  install(FILES man/tamberlode.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The usual places of each shell under the prefix; Debian's zsh reads vendor-completions
  # instead, which the package sets.
  set(TAMBERLODE_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE STRING "Folder for the bash completion, relative to the prefix")
  set(TAMBERLODE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
    CACHE STRING "Folder for the zsh completion, relative to the prefix")
  set(TAMBERLODE_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
    CACHE STRING "Folder for the fish completion, relative to the prefix")
  install(FILES completions/tamberlode.bash DESTINATION ${TAMBERLODE_BASH_COMPLETION_DIR}
    RENAME tamberlode)
  install(FILES completions/_tamberlode DESTINATION ${TAMBERLODE_ZSH_COMPLETION_DIR})
  install(FILES completions/tamberlode.fish DESTINATION ${TAMBERLODE_FISH_COMPLETION_DIR})
endif()

tamberlode_write_notices(${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
install(FILES LICENSE ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(MINGW OR TAMBERLODE_STATIC_LINK)
  install(DIRECTORY licenses/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
endif()
