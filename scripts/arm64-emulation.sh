# Sourced: lets this machine run arm64 programs, inside chroots and containers too, through
# qemu-user registered with the kernel's binfmt_misc (qemu-user-static and binfmt-support; this
# machine has no service that does it at boot). arm64_emulation_stop undoes only what
# arm64_emulation_start did, so a script run by another that started it leaves it on.
arm64_emulation_mounted=0
arm64_emulation_enabled=0
arm64_emulation_start() {
  local formats=/proc/sys/fs/binfmt_misc
  if ! command -v qemu-aarch64-static >/dev/null || ! command -v update-binfmts >/dev/null; then
    echo "error: running arm64 programs needs qemu-user-static and binfmt-support (bash scripts/setup.sh)" >&2
    return 1
  fi
  if [ ! -e "$formats/register" ]; then
    mount -t binfmt_misc binfmt_misc "$formats"
    arm64_emulation_mounted=1
  fi
  if [ "$(head -1 "$formats/qemu-aarch64" 2>/dev/null)" != enabled ]; then
    update-binfmts --enable qemu-aarch64
    arm64_emulation_enabled=1
  fi
  # F: the kernel holds the emulator open, so it runs programs in roots that do not have it.
  if ! grep -q '^flags:.*F' "$formats/qemu-aarch64"; then
    echo "error: qemu-aarch64 is registered without the F flag: arm64 programs would not run in a chroot or container" >&2
    return 1
  fi
}
arm64_emulation_stop() {
  if [ "$arm64_emulation_enabled" = 1 ]; then update-binfmts --disable qemu-aarch64 || true; fi
  if [ "$arm64_emulation_mounted" = 1 ]; then umount /proc/sys/fs/binfmt_misc || true; fi
  arm64_emulation_enabled=0 arm64_emulation_mounted=0
}
