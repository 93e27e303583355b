/* The image's layout in firmware RAM for the bare-metal link: the reset code
   and the vectors first, then code, string literals, other constants and the
   data loaded with the image; the no-init area the reset code keeps across
   restarts; then the zero-fill and common areas that cinitialize clears. The
   heap starts at the end of the common area. Each area is bounded by a
   __<area>_start / __<area>_end pair. */
ENTRY(_start)

SECTIONS
{
  . = 0x4000;
  __executable_start = .;
  .text : {
    __text_start = .;
    KEEP(*(.text.entry))
    KEEP(*(.text.vectors))
    *(.text .text.*)
    __text_end = .;
  }
  PROVIDE(__etext = .);
  PROVIDE(_etext = .);
  PROVIDE(etext = .);
  .cstring : {
    __cstring_start = .;
    *(.rodata.str*)
    __cstring_end = .;
  }
  .const : {
    __const_start = .;
    *(.rodata .rodata.*)
    __const_end = .;
  }
  .init_array : {
    PROVIDE(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE(__init_array_end = .);
  }
  .data : {
    __data_start = .;
    *(.data .data.*)
    *(.init_once)
    __data_end = .;
  }
  PROVIDE(_edata = .);
  PROVIDE(edata = .);
  .noinit (NOLOAD) : ALIGN(16) {
    __noinit_start = .;
    *(.noinit)
    __noinit_end = .;
  }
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
