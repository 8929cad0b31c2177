# quellmark_install_plugin: installs a plug-in where its host looks. The
# folder is chosen when installing, from the prefix `cmake --install
# --prefix` gives: the user's data folder's parent ($XDG_DATA_HOME's, else
# ~/.local) puts the plug-in into the host's folder for that user, USER_DIR;
# any other prefix into SYSTEM_DIR, the host's layout under the prefix.
# OVERRIDE, when not empty (relative to the prefix, or absolute), is used
# as it is. USER_DIR is read when installing and may name
# ${quellmark_user_data} (~/.local/share), ${quellmark_user_config}
# (~/.config) and $ENV{HOME}.
#
#   quellmark_install_plugin(TARGET t COMPONENT c TYPE MODULE|PROGRAM
#     OVERRIDE "${CACHE_VARIABLE}" USER_DIR "\${quellmark_user_data}/…" SYSTEM_DIR "lib/…")
function(quellmark_install_plugin)
  cmake_parse_arguments(arg "" "TARGET;COMPONENT;TYPE;OVERRIDE;USER_DIR;SYSTEM_DIR" "" ${ARGN})
  install(CODE "
    set(quellmark_dir \"${arg_OVERRIDE}\")
    if(quellmark_dir STREQUAL \"\")
      if(DEFINED ENV{XDG_DATA_HOME} AND NOT \"\$ENV{XDG_DATA_HOME}\" STREQUAL \"\")
        set(quellmark_user_data \"\$ENV{XDG_DATA_HOME}\")
      else()
        set(quellmark_user_data \"\$ENV{HOME}/.local/share\")
      endif()
      if(DEFINED ENV{XDG_CONFIG_HOME} AND NOT \"\$ENV{XDG_CONFIG_HOME}\" STREQUAL \"\")
        set(quellmark_user_config \"\$ENV{XDG_CONFIG_HOME}\")
      else()
        set(quellmark_user_config \"\$ENV{HOME}/.config\")
      endif()
      get_filename_component(quellmark_user_data \"\${quellmark_user_data}\" REALPATH)
      get_filename_component(quellmark_prefix \"\${CMAKE_INSTALL_PREFIX}\" REALPATH)
      if(\"\${quellmark_prefix}/share\" STREQUAL quellmark_user_data)
        set(quellmark_dir \"${arg_USER_DIR}\")
      else()
        set(quellmark_dir \"${arg_SYSTEM_DIR}\")
      endif()
    endif()
    if(NOT IS_ABSOLUTE \"\${quellmark_dir}\")
      set(quellmark_dir \"\${CMAKE_INSTALL_PREFIX}/\${quellmark_dir}\")
    endif()
    file(INSTALL DESTINATION \"\${quellmark_dir}\" TYPE ${arg_TYPE} FILES \"$<TARGET_FILE:${arg_TARGET}>\")
  " COMPONENT ${arg_COMPONENT})
endfunction()
