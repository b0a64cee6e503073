# Sourced: points podman at storage and settings of its own under $1 (a scratch folder), in the
# way that works on these machines: runc, cgroupfs, file events, limits within the machine's own.
podman_scratch=$1
mkdir -p "$podman_scratch/storage" "$podman_scratch/run"
cat >"$podman_scratch/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=$(ulimit -Hn):$(ulimit -Hn)", "nproc=32768:32768"]
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
CONF
cat >"$podman_scratch/storage.conf" <<CONF
[storage]
driver = "overlay"
graphroot = "$podman_scratch/storage"
runroot = "$podman_scratch/run"
CONF
export CONTAINERS_CONF=$podman_scratch/containers.conf CONTAINERS_STORAGE_CONF=$podman_scratch/storage.conf
# Removes every container and image of this storage (and so their mounts) before the folder goes;
# nothing outside the folder (networks, other storage) is touched.
podman_cleanup() {
  podman rm --all --force >/dev/null 2>&1 || true
  podman rmi --all --force >/dev/null 2>&1 || true
  rm -rf --one-file-system "$podman_scratch"
}
