# The manual pages, written from the programs' own --help by help2man at build time and
# installed with them (share/man/man1).
find_program(PONDMICE_HELP2MAN help2man)
if(NOT PONDMICE_HELP2MAN OR NOT TARGET pondmice)
    message(WARNING "Manual pages left out: they need help2man and the program "
                    "(scripts/install-deps.sh installs help2man)")
    return()
endif()
set(PONDMICE_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(GLOB PONDMICE_MAN_EXTRAS ${PROJECT_SOURCE_DIR}/docs/man/*.h2m)
# The pages' names follow the tool's commands, so the folder is the output.
add_custom_command(
    OUTPUT ${PONDMICE_MAN_DIR}/man1/pondmice-lab.1
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PONDMICE_MAN_DIR}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-man.sh $<TARGET_FILE:pondmice>
            $<TARGET_FILE:pondmice-lab> ${PROJECT_SOURCE_DIR} ${PONDMICE_MAN_DIR}
    DEPENDS pondmice pondmice-lab ${PROJECT_SOURCE_DIR}/scripts/make-man.sh ${PONDMICE_MAN_EXTRAS}
    COMMENT "")
add_custom_target(pondmice_man ALL DEPENDS ${PONDMICE_MAN_DIR}/man1/pondmice-lab.1)
install(DIRECTORY ${PONDMICE_MAN_DIR}/man1 DESTINATION ${CMAKE_INSTALL_MANDIR})
