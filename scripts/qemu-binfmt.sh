# Sourced: the binfmt_misc entry that routes 32-bit Linux programs through
# qemu-i386, for setup.sh on a kernel that runs no 32-bit code and for
# emulated.sh.
# register_qemu_i386 BINFMT: the entry made in the binfmt_misc mounted at
# BINFMT, for 32-bit ELF executables and shared objects; F opens qemu now,
# so that it serves programs in any root.
register_qemu_i386() {
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386:F" > "$1/register"
}
