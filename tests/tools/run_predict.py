"""ruvo2wind-predict with the tests' stand-in of the embedding tool: with
FAKE_EMBED=absent the embedding tool cannot be imported, else fake_embed
takes its place; FAKE_MODELS names a folder that stands for the package's
shipped networks."""

import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [_HERE, os.path.join(os.environ.get("RUVO_SOURCE_DIR", os.path.join(_HERE, os.pardir,
                                                                                  os.pardir)),
                                    "python")]

if os.environ.get("FAKE_EMBED") == "absent":
    sys.modules["ruvo2wind.embed"] = None  # import fails as when the module is not there
else:
    import fake_embed

    sys.modules["ruvo2wind.embed"] = fake_embed

from ruvo2wind import locate, predict  # noqa: E402

if os.environ.get("FAKE_MODELS"):
    locate.models_folder = lambda: os.environ["FAKE_MODELS"]

sys.exit(predict.main())
