"""The notebooks in docs/notebooks run to the end on Debian's ipykernel, and are kept
without outputs."""

import glob
import os

import nbclient
import nbformat

import pmtest

NOTEBOOKS = sorted(glob.glob(os.path.join(pmtest.SOURCE, "docs", "notebooks", "*.ipynb")))


class Notebooks(pmtest.FolderTest):
    def test_notebooks_are_kept_without_outputs(self):
        self.assertTrue(NOTEBOOKS)
        for path in NOTEBOOKS:
            notebook = nbformat.read(path, as_version=4)
            nbformat.validate(notebook)
            for number, cell in enumerate(notebook.cells):
                if cell.cell_type == "code":
                    self.assertEqual((cell.outputs, cell.execution_count), ([], None),
                                     f"{os.path.basename(path)}, cell {number}")

    def test_notebooks_run_to_the_end(self):
        # The kernel's files, the caches and configurations of Jupyter, IPython, matplotlib
        # and Dask, and a notebook's temporary folders stay in the test's folder; the
        # notebooks find the lab's tool through PONDMICE_LAB.
        homes = {"TMPDIR": "tmp", "JUPYTER_RUNTIME_DIR": "jupyter-runtime",
                 "JUPYTER_CONFIG_DIR": "jupyter-config", "JUPYTER_DATA_DIR": "jupyter-data",
                 "IPYTHONDIR": "ipython", "MPLCONFIGDIR": "matplotlib", "DASK_CONFIG": "dask",
                 "XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config"}
        for variable, name in homes.items():
            os.makedirs(self.path(name))
            os.environ[variable] = self.path(name)
        os.environ["PONDMICE_LAB"] = pmtest.LAB
        os.environ["MPLBACKEND"] = "Agg"
        os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"
        for path in NOTEBOOKS:
            with self.subTest(notebook=os.path.basename(path)):
                notebook = nbformat.read(path, as_version=4)
                client = nbclient.NotebookClient(notebook, timeout=600, kernel_name="python3",
                                                 resources={"metadata": {"path": self.folder}})
                client.execute()
                errors = [o for c in notebook.cells if c.cell_type == "code"
                          for o in c.outputs if o.output_type == "error"]
                self.assertEqual(errors, [])


if __name__ == "__main__":
    pmtest.main()
