#!/usr/bin/python3
"""Writes the type stub of the dmfx package (dmfx/__init__.pyi) from the
built module's catalogue, so that editors complete every effect's
parameters, menu strings and preset names.

    PYTHONPATH=<build>/hosts/python /usr/bin/python3 make_stub.py OUTPUT
"""
import sys

import dmfx

HEAD = '''# Written at build time from the effects' catalogue (hosts/python/tools/make_stub.py).
from typing import Any, ClassVar, Iterable, Iterator, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
BLOCK_FRAMES: int

class DmfxWarning(UserWarning): ...

class Parameter:
    name: str
    symbol: str
    unit: str
    min: float
    max: float
    default: float
    menu: list[str]
    comment: str
    @property
    def range(self) -> tuple[float, float]: ...

class Effect:
    name: ClassVar[Optional[str]]
    presets: ClassVar[dict[str, dict[str, Any]]]
    def set(self, **params: Any) -> None: ...
    def values(self) -> dict[str, Any]: ...
    @property
    def parameters(self) -> list[Parameter]: ...
    @property
    def latency(self) -> int: ...
    @property
    def tail(self) -> int: ...
    def __call__(self, audio: npt.ArrayLike, sample_rate: float, raw: bool = ...) -> npt.NDArray[np.float32]: ...
    def process(self, block: npt.ArrayLike, sample_rate: Optional[float] = ...) -> npt.NDArray[np.float32]: ...
    def flush(self) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    def render_file(self, input: Any, output: Any, raw: bool = ..., overwrite: bool = ...) -> list[str]: ...

class Chain:
    effects: list[Union[Effect, Chain]]
    def __init__(self, effects: Iterable[Union[Effect, Chain]]) -> None: ...
    def __call__(self, audio: npt.ArrayLike, sample_rate: float, raw: bool = ...) -> npt.NDArray[np.float32]: ...
    def process(self, block: npt.ArrayLike, sample_rate: Optional[float] = ...) -> npt.NDArray[np.float32]: ...
    def flush(self) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    @property
    def latency(self) -> int: ...
    @property
    def tail(self) -> int: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Union[Effect, Chain]]: ...

def effect(name: str, preset: Optional[str] = ..., seed: Optional[int] = ..., **params: Any) -> Effect: ...
def effects() -> list[dict[str, Any]]: ...
def partial_files(output: Any) -> list[str]: ...
'''


def literal(strings):
    return "Literal[" + ", ".join(repr(s) for s in strings) + "]"


def types(p):
    """(what reading gives, what setting takes)"""
    if p.menu:
        return literal(p.menu), f"Union[{literal(p.menu)}, int]"
    if p.unit == "boolean":
        return "bool", "Union[bool, int]"
    if p.unit == "indexed":
        return "int", "int"
    return "float", "float"


def effect_class(d):
    cls = d["display_name"]
    preset = f"Optional[{literal(d['presets'])}]" if d["presets"] else "None"
    lines = [f"class {cls}(Effect):"]
    args = [f"preset: {preset} = ...", "seed: Optional[int] = ...", "*"]
    args += [f"{p.symbol}: {types(p)[1]} = ..." for p in d["parameters"]]
    lines.append(f"    def __init__(self, {', '.join(args)}) -> None: ...")
    for p in d["parameters"]:
        read, write = types(p)
        lines += ["    @property", f"    def {p.symbol}(self) -> {read}: ...",
                  f"    @{p.symbol}.setter", f"    def {p.symbol}(self, value: {write}) -> None: ..."]
    return "\n".join(lines) + "\n"


def main():
    text = HEAD + "".join("\n" + effect_class(d) for d in dmfx.effects())
    with open(sys.argv[1], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
