"""A copy of the built modules as a tool folder of its own."""
import os
import shutil


def copy_tool(dest, *left_out):
    """Copies the built modules to `dest`, leaving out what loads write
    beside them (the digest and its temporary files) and `left_out`."""
    shutil.copytree(os.path.join(os.environ["FLASH_BINARY_DIR"], "python"), dest,
                    ignore=shutil.ignore_patterns("cfg.digest*", "*.cfg", "__pycache__", *left_out))
    return dest
