import numpy as np
import random


class DataUtils(object):
    pass
