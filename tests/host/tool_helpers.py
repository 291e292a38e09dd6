"""Copies of the built modules as tool folders of their own."""
import fnmatch
import os
import shutil


# What loads and package runs write beside the modules.
WRITTEN = ("cfg.digest*", "tmp")


def link_tree(src, dest, left_out=()):
    """`dest` made from `src`: regular files hard linked (copied where they
    cannot be), links replaced by what they name, folders made anew; names
    matching `left_out` are left out at the top."""
    os.mkdir(dest)
    for entry in os.scandir(src):
        if any(fnmatch.fnmatch(entry.name, p) for p in left_out):
            continue
        target = os.path.join(dest, entry.name)
        if entry.is_dir():
            link_tree(entry.path, target)
            continue
        try:
            os.link(entry.path, target, follow_symlinks=True)
        except OSError:
            shutil.copy2(entry.path, target)
    return dest


def copy_tool(dest, *left_out):
    """Copies the built modules to `dest`, leaving out what loads write
    beside them (the digest and its temporary files) and `left_out`."""
    shutil.copytree(os.path.join(os.environ["FLASH_BINARY_DIR"], "python"), dest,
                    ignore=shutil.ignore_patterns("cfg.digest*", "*.cfg", "__pycache__", *left_out))
    return dest
