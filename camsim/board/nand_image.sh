# shellcheck shell=bash
# The NAND image of the board and of the desk camera: ext4 (16 MiB, 1 KiB
# blocks, a 1 MiB journal), seeded from camsim/core/seed/nand as the
# namespace sandbox seeds its directory.
#
#   nand_image IMAGE [NAME...]   writes IMAGE; each NAME an empty file at the NAND's top

nand_image() {
    local image=$1 seed name
    shift
    seed=$image.seed
    rm -rf "$seed"
    cp -R "$(dirname "${BASH_SOURCE[0]}")/../core/seed/nand" "$seed"
    chmod 0755 "$seed/connect_wpa2_aes.sh"
    for name in "$@"; do
        : >"$seed/$name"
    done
    mkfs.ext4 -q -F -L nand -b 1024 -J size=1 -E root_owner=0:0 -d "$seed" "$image" 16M >/dev/null
    rm -rf "$seed"
}
