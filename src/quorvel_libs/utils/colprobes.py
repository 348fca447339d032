from quorvel_libs.utils.frameaid import DataUtils
import numpy as np
import pandas as pd
