# Builds the assembler file that carries a program inside the installer, byte for byte, with its
# SHA-256. Run as: cmake -DSRC=<program or empty> -DBIN=<copy> -DASM=<out.S> -P embed.cmake
if(SRC)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SRC} ${BIN} COMMAND_ERROR_IS_FATAL ANY)
elseif(NOT EXISTS ${BIN})
  file(WRITE ${BIN} "")
endif()
file(SHA256 ${BIN} hash)
file(WRITE ${ASM}.tmp
"  .section .rodata.quillora_agent,\"a\",@progbits
  .balign 16
  .globl quillora_agent_begin
  .hidden quillora_agent_begin
quillora_agent_begin:
  .incbin \"${BIN}\"
  .globl quillora_agent_end
  .hidden quillora_agent_end
quillora_agent_end:
  .byte 0
  .globl quillora_agent_sha256
  .hidden quillora_agent_sha256
quillora_agent_sha256:
  .asciz \"${hash}\"
  .section .note.GNU-stack,\"\",@progbits
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ASM}.tmp ${ASM})
file(REMOVE ${ASM}.tmp)
