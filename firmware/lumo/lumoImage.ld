/* The image's layout in firmware RAM for the bare-metal link: the reset code
   and the vectors first, then code, constants and the data loaded with the
   image; the no-init area the reset code keeps across restarts; then the
   zero-fill and common areas that cinitialize clears. The heap starts at the
   end of the common area. */
ENTRY(_start)

SECTIONS
{
  . = 0x4000;
  __executable_start = .;
  .text : {
    KEEP(*(.text.entry))
    KEEP(*(.text.vectors))
    *(.text .text.*)
  }
  PROVIDE(__etext = .);
  PROVIDE(_etext = .);
  PROVIDE(etext = .);
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    PROVIDE(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE(__init_array_end = .);
  }
  .data : {
    *(.data .data.*)
    *(.init_once)
  }
  PROVIDE(_edata = .);
  PROVIDE(edata = .);
  .noinit (NOLOAD) : ALIGN(16) { *(.noinit) }
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    __zero_fill_start = .;
    *(.bss .bss.*)
    __zero_fill_end = .;
    __common_start = .;
    *(COMMON)
    __common_end = .;
  }
  PROVIDE(_end = .);
  PROVIDE(end = .);
  /DISCARD/ : { *(.comment) *(.note.GNU-stack) }
}
