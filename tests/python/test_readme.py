"""The README's Python session, run as it is written."""

import doctest
import os
import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_session_runs_as_shown(tmp_path, monkeypatch):
    text = README.read_text()
    section = text[text.index("## Python\n"):]
    section = section[: section.index("\n## ", 1)]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert blocks, "the README's Python section shows no session"
    monkeypatch.chdir(tmp_path)
    import matplotlib

    matplotlib.use("Agg")
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for number, block in enumerate(blocks):
        test = parser.get_doctest(block, {}, f"README block {number + 1}", str(README), 0)
        runner.run(test)
    assert runner.failures == 0, f"{runner.failures} of the README's examples gave other output"
    assert runner.tries >= 8
    assert os.path.getsize(tmp_path / "waterfall.png") > 10000
