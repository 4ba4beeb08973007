"""The stub for editors (pondmice/__init__.pyi) names what the module has, no more, no less,
with the same arguments."""

import ast
import os

import pmtest
import pondmice

STUB = os.path.join(pmtest.SOURCE, "src", "python", "pondmice", "__init__.pyi")


def public(names):
    return {n for n in names if not n.startswith("_") or n in ("__init__", "__reduce__")}


class Stub(pmtest.FolderTest):
    def test_stub_is_the_module(self):
        with open(STUB) as f:
            tree = ast.parse(f.read())
        functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
        classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
        self.assertEqual(set(functions) | set(classes), set(pondmice.__all__))
        methods = {m.name: m for m in classes["World"].body if isinstance(m, ast.FunctionDef)}
        self.assertEqual(set(methods), public(dir(pondmice.World)))
        # Each function's and method's arguments as pybind11 states them in its docstring.
        for name, node in [*functions.items(),
                           *((f"World.{m}", n) for m, n in methods.items())]:
            target = pondmice
            for part in name.split("."):
                target = getattr(target, part)
            if isinstance(target, property) or name in ("World.__init__", "World.__reduce__"):
                continue
            stated = (target.__doc__ or "").splitlines()[0]
            args = [a.arg for a in node.args.args if a.arg != "self"]
            given = stated[stated.index("(") + 1:stated.rindex(") ->")]
            names = [p.split(":")[0].strip() for p in given.split(", ") if p]
            names = [n for n in names if n != "self"]
            self.assertEqual(args, names, name)
        # The parameters the stub lists for World() are the lab's, the rows' two, threads and
        # the environment.
        init = methods["__init__"]
        self.assertEqual([a.arg for a in init.args.kwonlyargs],
                         pondmice.parameter_names() + ["group_distance", "persistence",
                                                       "threads", "environment"])


if __name__ == "__main__":
    pmtest.main()
